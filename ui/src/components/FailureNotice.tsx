import { RotateCw } from "lucide-react";

// A screen or view that failed: what failed, then either the core's own
// error text or a sentence of ours, and a way to try again.
export function FailureNotice({
  title,
  error,
  detail,
  retryLabel,
  onRetry,
}: {
  title: string;
  // Shown exactly as it came, for errors a person can act on (the core's texts).
  error?: string;
  // Our own words, where the caught text would mean nothing to a reader.
  detail?: string;
  retryLabel: string;
  onRetry: () => void;
}) {
  return (
    <div className="flex min-h-full items-center justify-center bg-vsl-bg p-6">
      <div role="alert" className="vsl-card flex w-full max-w-[512px] flex-col gap-2 border-vsl-threat/40 p-5">
        <p className="text-sm font-semibold text-vsl-threat">{title}</p>
        {detail !== undefined && <p className="text-xs text-vsl-muted">{detail}</p>}
        {error !== undefined && (
          <p className="font-mono text-xs break-words whitespace-pre-wrap text-vsl-muted">{error}</p>
        )}
        <button
          type="button"
          onClick={onRetry}
          className="vsl-btn-secondary mt-2 inline-flex w-fit items-center gap-1.5 px-3 py-1.5 text-xs"
        >
          <RotateCw aria-hidden className="size-3.5" /> {retryLabel}
        </button>
      </div>
    </div>
  );
}
