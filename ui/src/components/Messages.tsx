import { LoaderCircle } from "lucide-react";
import type { ReactNode } from "react";

// A failure, shown exactly as the core worded it.
export function ErrorBox({ children, className = "" }: { children: ReactNode; className?: string }) {
  return (
    <div
      role="alert"
      className={`rounded-lg border border-vsl-threat/40 bg-vsl-threat/10 px-3 py-2 text-xs break-words text-vsl-threat ${className}`}
    >
      {children}
    </div>
  );
}

export function NoticeBox({ children, className = "" }: { children: ReactNode; className?: string }) {
  return (
    <div
      role="status"
      className={`rounded-lg border border-vsl-accent-text/35 bg-vsl-accent/10 px-3 py-2 text-xs break-words text-vsl-accent-text ${className}`}
    >
      {children}
    </div>
  );
}

export function WarningBox({ children, className = "" }: { children: ReactNode; className?: string }) {
  return (
    <div
      role="status"
      className={`rounded-lg border border-vsl-warning/40 bg-vsl-warning/10 px-3 py-2 text-xs break-words text-vsl-warning ${className}`}
    >
      {children}
    </div>
  );
}

// Shown inside a button while its command runs.
export function BusySpinner({ className = "size-3.5" }: { className?: string }) {
  return <LoaderCircle aria-hidden className={`animate-spin ${className}`} />;
}
