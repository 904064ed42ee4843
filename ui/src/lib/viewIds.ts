export const viewIds = [
  "overview",
  "chat",
  "playground",
  "models",
  "providers",
  "logs",
  "benchmarks",
  "updates",
  "settings",
  "privacy",
  "about",
] as const;

export type ViewId = (typeof viewIds)[number];
