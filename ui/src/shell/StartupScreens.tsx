import { FailureNotice } from "../components/FailureNotice";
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
  return <FailureNotice title="Failed Starting Vorsel Doror" error={error} retryLabel="Retry" onRetry={onRetry} />;
}
