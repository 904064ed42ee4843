// The system's colour-scheme preference, which jsdom does not model. A change
// reaches the listeners of every query that asks for light or dark, as a
// desktop switching its appearance does.
let prefersLight = false;
const listeners = new Set<{ query: string; listener: (event: MediaQueryListEvent) => void }>();

const matchesNow = (query: string) =>
  query.includes("light") ? prefersLight : query.includes("dark") ? !prefersLight : false;

// With notify false the preference changes without an event, as when the
// page missed one.
export function setSystemPrefersLight(light: boolean, { notify = true } = {}): void {
  const changed = prefersLight !== light;
  prefersLight = light;
  if (!changed || !notify) return;
  for (const { query, listener } of [...listeners])
    listener({ matches: matchesNow(query), media: query } as MediaQueryListEvent);
}

// Forgets every listener, between tests.
export function resetSystemAppearance(): void {
  prefersLight = false;
  listeners.clear();
}

window.matchMedia = ((query: string) => ({
  get matches() {
    return matchesNow(query);
  },
  media: query,
  onchange: null,
  addEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => {
    listeners.add({ query, listener });
  },
  removeEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => {
    for (const entry of listeners) if (entry.query === query && entry.listener === listener) listeners.delete(entry);
  },
  addListener: () => {},
  removeListener: () => {},
  dispatchEvent: () => false,
})) as unknown as typeof window.matchMedia;

// How many listeners follow the system's appearance now: a test waits for
// the page's effect to attach its listener before it changes the appearance.
export function appearanceListenerCount(): number {
  return listeners.size;
}
