interface BrandMarkProps {
  compact?: boolean;
  subtitle?: string;
}

// The logo tile keeps its own colours in both themes.
export function BrandMark({ compact = false, subtitle = "Local AI Security" }: BrandMarkProps) {
  return (
    <div className="inline-flex min-w-0 items-center gap-[10px] select-none">
      <div
        data-testid="brand-tile"
        className="flex size-8 shrink-0 items-center justify-center rounded-[9px] border border-[#27272A] bg-[#111216] shadow-sm"
      >
        <svg width="18" height="18" viewBox="0 0 24 24" fill="none" aria-hidden="true" focusable="false">
          <path
            d="M12 2.75L19.75 6.5V12.5C19.75 16.95 16.45 20.35 12 21.75C7.55 20.35 4.25 16.95 4.25 12.5V6.5L12 2.75Z"
            stroke="#C6F56B"
            strokeWidth="1.75"
            strokeLinejoin="round"
          />
          <path
            d="M8.5 8.75L12 14.75L15.5 8.75"
            stroke="#F4F4F5"
            strokeWidth="1.75"
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </svg>
      </div>
      {!compact && (
        <div className="min-w-0 leading-tight">
          <div className="truncate text-[13px] font-semibold tracking-tight text-vsl-text">Vorsel Doror</div>
          <div className="truncate text-[11px] text-vsl-muted">{subtitle}</div>
        </div>
      )}
    </div>
  );
}
