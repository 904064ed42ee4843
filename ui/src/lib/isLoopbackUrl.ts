const loopbackPrefixes = [
  "http://127.0.0.1",
  "http://localhost",
  "http://[::1]",
  "https://127.0.0.1",
  "https://localhost",
];

// Only chooses how a model option is labelled and locked; which destinations
// are allowed is the core's decision. A prefix test on purpose, not a parse.
export function isLoopbackUrl(url: string | null | undefined): boolean {
  const text = (url ?? "").trim().toLowerCase();
  if (text === "") return false;
  return loopbackPrefixes.some((prefix) => text.startsWith(prefix));
}
