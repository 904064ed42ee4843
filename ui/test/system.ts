// The system's colour-scheme preference, which jsdom does not model.
let prefersLight = false;

export function setSystemPrefersLight(light: boolean): void {
  prefersLight = light;
  window.matchMedia = ((query: string) => ({
    matches: query.includes("light") ? prefersLight : query.includes("dark") ? !prefersLight : false,
    media: query,
    onchange: null,
    addEventListener: () => {},
    removeEventListener: () => {},
    addListener: () => {},
    removeListener: () => {},
    dispatchEvent: () => false,
  })) as typeof window.matchMedia;
}
