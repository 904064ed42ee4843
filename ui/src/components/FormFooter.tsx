import { BusySpinner } from "./Messages";

interface FormFooterProps {
  // The last save's outcome: a success note or the failure's text.
  notice: string | null;
  error: string | null;
  label: string;
  busy: boolean;
  disabled?: boolean;
}

// The bottom row of a settings form: what the last save said, and its submit button.
export function FormFooter({ notice, error, label, busy, disabled = false }: FormFooterProps) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-3 border-t border-vsl-border pt-4">
      <span className="min-w-0 text-xs break-words">
        {notice && (
          <span role="status" className="text-vsl-accent-text">
            {notice}
          </span>
        )}
        {error && (
          <span role="alert" className="text-vsl-threat">
            {error}
          </span>
        )}
      </span>
      <button
        type="submit"
        className="vsl-btn-primary inline-flex items-center gap-2 px-4 py-2 text-sm disabled:opacity-50"
        disabled={busy || disabled}
        aria-busy={busy}
      >
        {busy && <BusySpinner />}
        {busy ? "Saving…" : label}
      </button>
    </div>
  );
}
