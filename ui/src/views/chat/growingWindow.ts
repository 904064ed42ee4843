import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

interface GrowingWindowOptions {
  total: number;
  page: number;
  // A new key starts again from one page.
  resetKey: unknown;
  // The scrolling element the list lives in.
  root: RefObject<HTMLElement | null>;
  // The list grows above what is shown (older messages), so the scroll
  // position is kept where the person was reading.
  growsUpward?: boolean;
}

// Renders a long list a page at a time: the first page at once, the next
// when a marker at the list's open end comes near the view. Opening a long
// history or conversation then costs one page, not the whole list. Give the
// marker element `key={count}`, so a marker still in view asks again.
export function useGrowingWindow({ total, page, resetKey, root, growsUpward = false }: GrowingWindowOptions) {
  const [range, setRange] = useState({ key: resetKey, shown: page });
  // A new key starts again in this very render, not one render later.
  if (!Object.is(range.key, resetKey)) setRange({ key: resetKey, shown: page });
  const shown = Object.is(range.key, resetKey) ? range.shown : page;
  const heightBefore = useRef<number | null>(null);
  const observer = useRef<IntersectionObserver | null>(null);

  const marker = useCallback(
    (element: HTMLElement | null) => {
      observer.current?.disconnect();
      observer.current = null;
      if (!element || typeof IntersectionObserver === "undefined") return;
      observer.current = new IntersectionObserver(
        (entries) => {
          if (!entries.some((entry) => entry.isIntersecting)) return;
          observer.current?.disconnect();
          if (growsUpward && root.current) heightBefore.current = root.current.scrollHeight;
          setRange((current) => ({ ...current, shown: current.shown + page }));
        },
        { root: root.current, rootMargin: "400px 0px" },
      );
      observer.current.observe(element);
    },
    [page, root, growsUpward],
  );

  // What was added above pushes the content down; move the view with it.
  useLayoutEffect(() => {
    const element = root.current;
    if (heightBefore.current === null || !element) return;
    element.scrollTop += element.scrollHeight - heightBefore.current;
    heightBefore.current = null;
  }, [shown, root]);

  useEffect(() => () => observer.current?.disconnect(), []);

  return { count: Math.min(shown, total), more: shown < total, marker };
}
