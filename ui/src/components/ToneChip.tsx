import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

export type Tone = "accent" | "info" | "warning" | "threat" | "neutral";

const toneClasses: Record<Tone, string> = {
  accent: "border-vsl-accent-text/40 bg-vsl-accent/10 text-vsl-accent-text",
  info: "border-vsl-info/40 bg-vsl-info/10 text-vsl-info",
  warning: "border-vsl-warning/40 bg-vsl-warning/10 text-vsl-warning",
  threat: "border-vsl-threat/40 bg-vsl-threat/10 text-vsl-threat",
  neutral: "border-vsl-border bg-vsl-surface text-vsl-muted",
};

interface ToneChipProps {
  tone: Tone;
  icon?: LucideIcon;
  mono?: boolean;
  // Colours the icon apart from the text, as a neutral chip with an accent icon.
  iconClassName?: string;
  className?: string;
  children: ReactNode;
}

// A fully rounded pill in one of the theme's tones.
export function ToneChip({ tone, icon: Icon, mono = false, iconClassName = "", className = "", children }: ToneChipProps) {
  return (
    <span
      className={`inline-flex max-w-full items-center gap-1 rounded-full border px-2.5 py-0.5 text-[11px] font-medium whitespace-nowrap ${
        mono ? "font-mono" : ""
      } ${toneClasses[tone]} ${className}`}
    >
      {Icon && <Icon aria-hidden className={`size-3 shrink-0 ${iconClassName}`} />}
      <span className="truncate">{children}</span>
    </span>
  );
}
