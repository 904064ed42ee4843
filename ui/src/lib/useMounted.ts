import { useCallback, useEffect, useRef } from "react";

// Whether the component is still shown: a command outlives the view that
// sent it, and what follows it (a re-read) is only worth doing while the
// view is there.
export function useMounted(): () => boolean {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useCallback(() => mounted.current, []);
}
