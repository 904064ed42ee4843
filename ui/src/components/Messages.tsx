import { LoaderCircle } from "lucide-react";
import type { ReactNode } from "react";

const tones = {
  threat: "border-vsl-threat/40 bg-vsl-threat/10 text-vsl-threat",
  accent: "border-vsl-accent-text/35 bg-vsl-accent/10 text-vsl-accent-text",
  warning: "border-vsl-warning/40 bg-vsl-warning/10 text-vsl-warning",
};

interface BoxProps {
  children: ReactNode;
  className?: string;
}

function ToneBox({ tone, role, children, className = "" }: BoxProps & { tone: keyof typeof tones; role: "alert" | "status" }) {
  return (
    <div role={role} className={`rounded-lg border px-3 py-2 text-xs break-words ${tones[tone]} ${className}`}>
      {children}
    </div>
  );
}

// A failure, shown exactly as the core worded it.
export const ErrorBox = (props: BoxProps) => <ToneBox tone="threat" role="alert" {...props} />;
export const NoticeBox = (props: BoxProps) => <ToneBox tone="accent" role="status" {...props} />;
export const WarningBox = (props: BoxProps) => <ToneBox tone="warning" role="status" {...props} />;

// Shown inside a button while its command runs.
export function BusySpinner({ className = "size-3.5" }: { className?: string }) {
  return <LoaderCircle aria-hidden className={`animate-spin ${className}`} />;
}
