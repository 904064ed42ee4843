import { createContext, useCallback, useContext, useSyncExternalStore } from "react";

// Text a person has typed but not yet sent or saved: the composer, the
// inspector's form, a provider key. Kept in this page's memory so that it
// survives switching views, and never written to storage.
export class DraftStore {
  private readonly values = new Map<string, unknown>();
  private readonly listeners = new Set<() => void>();

  get<T>(key: string): T | undefined {
    return this.values.get(key) as T | undefined;
  }

  set<T>(key: string, value: T): void {
    if (Object.is(this.values.get(key), value)) return;
    this.values.set(key, value);
    this.notify();
  }

  delete(key: string): void {
    if (this.values.delete(key)) this.notify();
  }

  // Forgets a draft only while it still holds what was sent, so text typed
  // in the meantime stays.
  deleteIf<T>(key: string, expected: T): void {
    if (Object.is(this.values.get(key), expected)) this.delete(key);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

export const DraftContext = createContext(new DraftStore());

export const useDraftStore = () => useContext(DraftContext);

// One draft as state: the stored value, else the initial one.
export function useDraft<T>(key: string, initial: T): [T, (value: T) => void] {
  const store = useDraftStore();
  const value = useSyncExternalStore(store.subscribe, () => store.get<T>(key));
  const set = useCallback((next: T) => store.set(key, next), [store, key]);
  return [value === undefined ? initial : value, set];
}
