// What the setup wizard holds while it is closed: the step and everything
// typed, so "Skip to Workspace" and "Re-run Setup Wizard" pick up where the
// user left. Memory only: a reload or another account starts afresh, and
// nothing here is ever written to storage (the access token least of all).
export interface WizardDraft {
  // The session's user id when the draft was begun.
  owner: string | null;
  step: number;
  url: string;
  token: string;
  pledge: boolean;
  digests: Record<string, string>;
}

let kept: WizardDraft | null = null;

export function wizardDraft(owner: string | null, initialUrl: string): WizardDraft {
  if (!kept || kept.owner !== owner)
    kept = { owner, step: 0, url: initialUrl, token: "", pledge: true, digests: {} };
  return kept;
}

// Setup is finished; a later run starts from the stored settings.
export function discardWizardDraft(): void {
  kept = null;
}
