// The few Node.js modules that tests read the build's files with; the
// interface itself runs in a web view and uses none.
declare module "node:fs" {
  export function existsSync(path: string | URL): boolean;
  export function readFileSync(path: string | URL, encoding: "utf8"): string;
}

declare module "node:process" {
  export const env: Record<string, string | undefined>;
  export function cwd(): string;
}
