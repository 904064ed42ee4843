import type { DownloadProgressEvent } from "../bridge";
import { formatBytes } from "./formatBytes";

// The share of the file downloaded, 0 to 100, or null while the total is unknown.
export function downloadPercent(event: Pick<DownloadProgressEvent, "bytes_downloaded" | "total_bytes">): number | null {
  const total = event.total_bytes;
  if (total == null || total <= 0) return null;
  return Math.min(100, (Math.max(0, event.bytes_downloaded) / total) * 100);
}

// "1.50 MiB/s"; nothing when the speed says nothing.
export function formatSpeed(bytesPerSecond: number | null | undefined): string | null {
  if (bytesPerSecond == null || !Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return null;
  return `${formatBytes(bytesPerSecond)}/s`;
}

// "45 s left", "3 min 5 s left", "2 h 14 min left"; nothing while unknown.
export function formatTimeLeft(seconds: number | null | undefined): string | null {
  if (seconds == null || !Number.isFinite(seconds) || seconds < 0) return null;
  const whole = Math.floor(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = whole % 60;
  if (hours > 0) return `${hours} h ${minutes} min left`;
  if (minutes > 0) return rest > 0 ? `${minutes} min ${rest} s left` : `${minutes} min left`;
  return `${rest} s left`;
}

// A download that is still on its way: the interface keeps its start button
// waiting and its pause, resume and cancel buttons meaningful.
export function isDownloadUnderway(status: DownloadProgressEvent["status"] | undefined): boolean {
  return status === "starting" || status === "downloading" || status === "paused" || status === "verifying";
}
