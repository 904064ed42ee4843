import { Lock, Shield, ShieldCheck } from "lucide-react";
import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import type { AppSettings } from "../bridge";
import { FormFooter } from "../components/FormFooter";
import { WarningBox } from "../components/Messages";
import { errorText } from "../lib/errorText";
import type { SaveSettings } from "../lib/callbacks";

export interface PrivacyViewProps {
  settings: AppSettings;
  onSaveSettings: SaveSettings;
}

const maxRetentionDays = 30;
const code = "rounded border border-vsl-border bg-vsl-bg-elevated px-1.5 py-0.5 font-mono text-[0.85em]";

// The retention field as a day count, clamped to 0..30; null for a field
// that holds no whole number (an empty field is no choice of 0).
export function retentionDays(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  if (!Number.isInteger(value)) return null;
  return Math.min(maxRetentionDays, Math.max(0, value));
}

export function PrivacyView({ settings, onSaveSettings }: PrivacyViewProps) {
  const [localOnly, setLocalOnly] = useState(settings.local_only_privacy_mode ?? true);
  const [storeSensitive, setStoreSensitive] = useState(settings.privacy.store_sensitive_prompts);
  const [retention, setRetention] = useState(String(settings.privacy.retention_days));
  const [saved, setSaved] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A lower retention deletes entries for good, so it waits for a yes.
  const [confirmingDays, setConfirmingDays] = useState<number | null>(null);
  const storedDays = settings.privacy.retention_days;

  const save = async (days: number) => {
    setConfirmingDays(null);
    setSaving(true);
    try {
      await onSaveSettings({
        local_only_privacy_mode: localOnly,
        privacy: { store_sensitive_prompts: storeSensitive, retention_days: days, telemetry_enabled: false },
      });
      setSaved(true);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setSaved(false);
    setError(null);
    const days = retentionDays(retention);
    if (days === null) {
      setError(`Enter a retention of 0 to ${maxRetentionDays} whole days.`);
      return;
    }
    if (days < storedDays) {
      setConfirmingDays(days);
      return;
    }
    void save(days);
  };

  return (
    <section className="mx-auto flex w-full max-w-[56rem] flex-col gap-6 p-6 sm:p-8">
      <header className="flex flex-col gap-1">
        <h1 className="text-xl font-semibold text-vsl-text">Privacy &amp; Data Sovereignty</h1>
        <p className="text-sm text-vsl-muted">
          These deterministic privacy controls are enforced in the native core before any prompt or log touches disk or
          network.
        </p>
      </header>

      <div className="vsl-bento flex items-center gap-4 p-5">
        <div className="flex size-10 shrink-0 items-center justify-center rounded-lg bg-vsl-accent text-vsl-accent-ink">
          <ShieldCheck aria-hidden className="size-5" />
        </div>
        <div className="flex min-w-0 flex-1 flex-col gap-0.5">
          <span className="text-sm font-semibold text-vsl-text">Telemetry &amp; Analytics Collection</span>
          <span className="text-xs text-vsl-muted">
            Hardcoded invariant in local policy store (<code className={code}>telemetry_enabled = false</code>).
          </span>
        </div>
        <span className="shrink-0 rounded-md border border-vsl-accent-text/35 bg-vsl-accent/10 px-2 py-0.5 font-mono text-[11px] text-vsl-accent-text">
          Permanently Disabled
        </span>
      </div>

      <form noValidate className="vsl-bento flex flex-col gap-5 p-5" aria-label="Privacy policy" onSubmit={submit}>
        <label className="flex items-start gap-3">
          <input
            type="checkbox"
            className="mt-0.5 size-4 shrink-0 accent-vsl-accent"
            checked={localOnly}
            onChange={(event) => setLocalOnly(event.target.checked)}
          />
          <span className="flex flex-col gap-1">
            <span className="inline-flex items-center gap-1.5 text-sm font-semibold text-vsl-text">
              <Lock aria-hidden className="size-3.5" /> Enforce Local-Only Privacy Mode
            </span>
            <span className="text-xs text-vsl-muted">
              Blocks dispatching prompts to external cloud APIs (OpenAI, Anthropic, Gemini, DeepSeek, OpenRouter)
              regardless of user consent text until turned off explicitly here.
            </span>
          </span>
        </label>
        {!localOnly && (
          <WarningBox>
            Warning: External cloud providers receive approved prompts outside Vorsel&apos;s local runtime. Once
            transmitted, Vorsel no longer controls provider retention or logging.
          </WarningBox>
        )}

        <label className="flex items-start gap-3 border-t border-vsl-border pt-5">
          <input
            type="checkbox"
            className="mt-0.5 size-4 shrink-0 accent-vsl-accent"
            checked={storeSensitive}
            onChange={(event) => setStoreSensitive(event.target.checked)}
          />
          <span className="flex flex-col gap-1">
            <span className="text-sm font-semibold text-vsl-text">Persist Raw Prompts &amp; Sensitive Text in Logs/History</span>
            <span className="text-xs text-vsl-muted">
              Disabled by default: when unchecked, PII and credential spans are deterministically scrubbed before
              persisting chat history or audit metadata.
            </span>
          </span>
        </label>

        <label className="flex flex-col gap-2 border-t border-vsl-border pt-5">
          <span className="inline-flex items-center gap-1.5 text-sm font-semibold text-vsl-text">
            <Shield aria-hidden className="size-3.5" /> Local Activity Log Retention (0 – 30 days)
          </span>
          <input
            type="number"
            min={0}
            max={maxRetentionDays}
            className="vsl-input w-32 px-3 py-2 font-mono text-sm"
            value={retention}
            onChange={(event) => {
              setRetention(event.target.value);
              setConfirmingDays(null);
            }}
          />
        </label>

        {confirmingDays !== null && (
          <RetentionConfirmation
            storedDays={storedDays}
            days={confirmingDays}
            onCancel={() => setConfirmingDays(null)}
            onConfirm={() => void save(confirmingDays)}
          />
        )}

        <FormFooter
          notice={saved ? "Privacy policy saved." : null}
          error={error}
          label="Save Privacy Policy"
          busy={saving}
          disabled={confirmingDays !== null}
        />
      </form>
    </section>
  );
}

interface ConfirmationProps {
  storedDays: number;
  days: number;
  onCancel: () => void;
  onConfirm: () => void;
}

function RetentionConfirmation({ storedDays, days, onCancel, onConfirm }: ConfirmationProps) {
  const id = useId();
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  const consequence =
    days === 0
      ? "A retention of 0 days deletes every activity-log entry as soon as the policy is saved, and keeps none from then on."
      : `Lowering retention from ${storedDays} to ${days} days deletes every activity-log entry older than ${days} days as soon as the policy is saved.`;
  return (
    <div
      role="alertdialog"
      aria-labelledby={`${id}-title`}
      aria-describedby={`${id}-text`}
      className="flex flex-col gap-3 rounded-lg border border-vsl-threat/40 bg-vsl-threat/10 p-4"
    >
      <p id={`${id}-title`} className="text-sm font-semibold text-vsl-threat">
        Delete activity-log entries?
      </p>
      <p id={`${id}-text`} className="text-xs text-vsl-text">
        {consequence} Deleted entries cannot be restored.
      </p>
      <div className="flex justify-end gap-2">
        <button ref={cancel} type="button" className="vsl-btn-secondary px-3 py-1.5 text-xs" onClick={onCancel}>
          Keep Current Retention
        </button>
        <button
          type="button"
          className="rounded-[10px] border border-vsl-threat/50 bg-vsl-threat px-3 py-1.5 text-xs font-semibold text-vsl-bg hover:brightness-95"
          onClick={onConfirm}
        >
          Delete &amp; Save
        </button>
      </div>
    </div>
  );
}
