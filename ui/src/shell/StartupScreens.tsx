import { RotateCw } from "lucide-react";
import { BusySpinner } from "../components/Messages";

export function LoadingScreen() {
  return (
    <div className="flex min-h-full items-center justify-center bg-vsl-bg p-6">
      <div role="status" className="flex flex-col items-center gap-1 text-center">
        <BusySpinner className="mb-2 size-5 text-vsl-accent-text" />
        <p className="text-sm font-semibold text-vsl-text">Starting Vorsel Doror...</p>
        <p className="text-xs text-vsl-muted">Verifying local runtime and security policy ledger</p>
      </div>
    </div>
  );
}

// A start-up read failed: the core's own text, and a way to try again.
export function FailureScreen({ error, onRetry }: { error: string; onRetry: () => void }) {
  return (
    <div className="flex min-h-full items-center justify-center bg-vsl-bg p-6">
      <div role="alert" className="vsl-card flex w-full max-w-[512px] flex-col gap-2 border-vsl-threat/40 p-5">
        <p className="text-sm font-semibold text-vsl-threat">Failed Starting Vorsel Doror</p>
        <p className="font-mono text-xs break-words whitespace-pre-wrap text-vsl-muted">{error}</p>
        <button
          type="button"
          onClick={onRetry}
          className="vsl-btn-secondary mt-2 inline-flex w-fit items-center gap-1.5 px-3 py-1.5 text-xs"
        >
          <RotateCw aria-hidden className="size-3.5" /> Retry
        </button>
      </div>
    </div>
  );
}
