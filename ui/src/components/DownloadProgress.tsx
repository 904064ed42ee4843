import type { DownloadProgressEvent } from "../bridge";
import { downloadPercent, formatSpeed, formatTimeLeft } from "../lib/downloadProgress";
import { formatBytes } from "../lib/formatBytes";
import { BusySpinner } from "./Messages";

interface DownloadProgressProps {
  event: DownloadProgressEvent;
  // Names the bar for assistive technology, e.g. "Vorsel Doror Agent 1.7B".
  label: string;
  // The setup wizard leads with the status and always shows a total; the
  // models view shows the message alone and a total only when it is known.
  variant: "setup" | "runtime";
}

// The live state of one model download: a bar, what the core says, and how
// fast and how long.
export function DownloadProgress({ event, label, variant }: DownloadProgressProps) {
  const percent = downloadPercent(event);
  const width = percent ?? (variant === "setup" ? 15 : 12);
  const downloaded = formatBytes(event.bytes_downloaded);
  const total = percent === null ? null : formatBytes(event.total_bytes);
  const amount =
    variant === "setup" ? `${downloaded} / ${formatBytes(event.total_bytes)}` : total ? `${downloaded} / ${total}` : downloaded;
  const lead = variant === "setup" ? `${event.status}: ${event.message}` : event.message;
  const pace =
    event.status === "downloading"
      ? [formatSpeed(event.speed_bytes_per_sec), formatTimeLeft(event.eta_seconds)].filter(Boolean).join(" • ")
      : "";
  const valueText =
    percent === null
      ? `${downloaded} downloaded, total size unknown (${event.status})`
      : `${downloaded} of ${total}, ${Math.floor(percent)} % (${event.status})`;

  return (
    <div className="flex flex-col gap-1.5" data-download-status={event.status}>
      <div
        role="progressbar"
        aria-label={`${label} download`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent === null ? undefined : Math.floor(percent)}
        aria-valuetext={valueText}
        className={`${variant === "setup" ? "h-2" : "h-1.5"} w-full overflow-hidden rounded-full bg-vsl-bg-elevated`}
      >
        <div
          className="h-full rounded-full bg-vsl-accent transition-[width] duration-300 ease-out"
          style={{ width: `${width}%` }}
        />
      </div>
      <div className="flex flex-wrap items-center justify-between gap-x-3 gap-y-1 font-mono text-[11px] text-vsl-muted">
        <span className="inline-flex min-w-0 items-center gap-1.5 break-words">
          {event.status === "verifying" && <BusySpinner className="size-3" />}
          {lead}
        </span>
        <span>{amount}</span>
      </div>
      {pace && <div className="font-mono text-[11px] text-vsl-dim">{pace}</div>}
    </div>
  );
}
