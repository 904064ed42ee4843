import { useCallback, useRef } from "react";

// Requests of one kind that may answer out of order, as the core runs the
// slow ones side by side: only the latest request's answer is applied.
// `next()` marks a new request and returns whether it is still the latest.
export function useLatest(): () => () => boolean {
  const latest = useRef(0);
  return useCallback(() => {
    const ticket = ++latest.current;
    return () => ticket === latest.current;
  }, []);
}
