const units = ["B", "KiB", "MiB", "GiB"] as const;

// Binary units up to GiB; larger counts stay in GiB.
export function formatBytes(bytes: number | null | undefined): string {
  if (bytes == null || !Number.isFinite(bytes) || bytes <= 0) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = unit >= 2 ? 2 : 0;
  return `${roundHalfUp(value, decimals)} ${units[unit]}`;
}

function roundHalfUp(value: number, decimals: number): string {
  const scale = 10 ** decimals;
  // The small nudge keeps values such as 1.005 from rounding down through
  // their binary representation.
  return (Math.floor(value * scale + 0.5 + Number.EPSILON * value * scale) / scale).toFixed(decimals);
}
