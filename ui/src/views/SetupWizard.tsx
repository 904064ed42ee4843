import { useState } from "react";
import type { AppSettings, AuthStatusReport, EngineStatusReport } from "../bridge";
import { BrandMark } from "../components/BrandMark";
import { BusySpinner, ErrorBox } from "../components/Messages";
import type { Refresh } from "../shell/callbacks";
import { errorText } from "../lib/errorText";

export interface SetupWizardProps {
  settings: AppSettings;
  authStatus: AuthStatusReport;
  engineStatus: EngineStatusReport;
  onRefreshAuth: Refresh;
  onRefreshEngine: Refresh;
  // Saves the whole record, closes the wizard and opens the chat.
  onComplete: (settings: AppSettings) => Promise<void>;
  // Marks setup completed and closes the wizard.
  onSkip: () => Promise<void>;
}

// Placeholder until the wizard is built: it can already be left, so the
// workspace behind it is reachable.
export function SetupWizard({ onSkip }: SetupWizardProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const skip = async () => {
    setBusy(true);
    setError(null);
    try {
      await onSkip();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div data-placeholder-view="Setup Wizard" className="flex min-h-full items-center justify-center bg-vsl-bg p-6">
      <div className="vsl-bento flex w-full max-w-[512px] flex-col gap-4 p-6">
        <BrandMark />
        <h1 className="text-lg font-semibold text-vsl-text">Setup Wizard</h1>
        <p className="text-sm text-vsl-muted">The guided setup is not available yet.</p>
        {error && <ErrorBox>{error}</ErrorBox>}
        <button
          type="button"
          className="vsl-btn-primary inline-flex items-center justify-center gap-2 px-3 py-2 text-sm disabled:opacity-50"
          disabled={busy}
          aria-busy={busy}
          onClick={() => void skip()}
        >
          {busy && <BusySpinner />} Skip to Workspace
        </button>
      </div>
    </div>
  );
}
