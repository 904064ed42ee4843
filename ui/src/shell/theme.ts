import type { ResolvedTheme, ThemePreference } from "../bridge";

export function systemPrefersLight(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: light)").matches;
}

export function resolveTheme(theme: ThemePreference | undefined): ResolvedTheme {
  if (theme === "light") return "light";
  if (theme === "system") return systemPrefersLight() ? "light" : "dark";
  return "dark";
}

// Switches without transitions: the swap class turns them off for one frame.
export function applyTheme(theme: ThemePreference | undefined): void {
  const resolved = resolveTheme(theme);
  const root = document.documentElement;
  if (root.getAttribute("data-theme") === resolved) return;
  root.classList.add("vsl-theme-swap");
  root.setAttribute("data-theme", resolved);
  requestAnimationFrame(() => root.classList.remove("vsl-theme-swap"));
}

// The toggle makes the choice explicit: the opposite of what is shown now.
export function toggledTheme(theme: ThemePreference | undefined): ResolvedTheme {
  return resolveTheme(theme) === "light" ? "dark" : "light";
}
