import { useCallback, useRef, useState } from "react";
import { errorText } from "./errorText";
import { useMounted } from "./useMounted";

interface RunOptions {
  // Most actions clear the view's error first; a few leave it standing.
  clearError?: boolean;
  // Let the busy state paint before the command is sent, for commands that
  // hold the core's main thread (file hashing) and so the window with it.
  paintFirst?: boolean;
}

// Resolves after the browser has had a chance to paint.
export function nextPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof window.requestAnimationFrame !== "function") {
      setTimeout(resolve, 0);
      return;
    }
    window.requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

// A view's long actions and its one error text. Several actions may run at
// once (a scan while a download waits); the view is busy while any runs, and
// one action never runs twice at the same time.
export function useActions<Action extends string>() {
  const [running, setRunning] = useState<ReadonlySet<Action>>(() => new Set());
  const runningNow = useRef(new Set<Action>());
  const [error, setError] = useState<string | null>(null);
  const isMounted = useMounted();

  const run = useCallback(async (action: Action, work: () => Promise<unknown>, options: RunOptions = {}) => {
    if (runningNow.current.has(action)) return;
    runningNow.current.add(action);
    setRunning(new Set(runningNow.current));
    if (options.clearError !== false) setError(null);
    try {
      if (options.paintFirst) await nextPaint();
      await work();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      runningNow.current.delete(action);
      setRunning(new Set(runningNow.current));
    }
  }, []);

  // Runs work and reports its failure, without counting as busy.
  const attempt = useCallback(async (work: () => Promise<unknown>) => {
    try {
      await work();
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);

  return { running, isRunning: (action: Action) => running.has(action), error, setError, run, attempt, isMounted };
}
