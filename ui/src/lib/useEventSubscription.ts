import { useEffect, useRef } from "react";
import type { Unsubscribe } from "../bridge";

// Listens to one core event while the component is mounted. The handler may
// change between renders; the subscription stays.
export function useEventSubscription<T>(
  subscribe: (handler: (payload: T) => void) => Promise<Unsubscribe>,
  handler: (payload: T) => void,
): void {
  const current = useRef(handler);
  current.current = handler;
  useEffect(() => {
    let live = true;
    let stop: Unsubscribe | null = null;
    void subscribe((payload) => {
      if (live) current.current(payload);
    }).then((unsubscribe) => {
      if (live) stop = unsubscribe;
      else unsubscribe();
    });
    return () => {
      live = false;
      stop?.();
    };
  }, [subscribe]);
}
