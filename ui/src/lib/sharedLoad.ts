// A load that callers share: one runs at a time, and once it succeeded every
// later call gets its answer. A failed load is not kept, so the next call
// starts over rather than fail the same way for as long as the page lives.
export function sharedLoad<T>(load: () => Promise<T>): () => Promise<T> {
  let current: Promise<T> | null = null;
  return () => {
    if (current) return current;
    const attempt = load();
    current = attempt;
    attempt.catch(() => {
      if (current === attempt) current = null;
    });
    return attempt;
  };
}
