import { useCallback, useEffect, useState } from "react";
import { bridge, type DownloadProgressEvent } from "../bridge";

export type DownloadStates = Record<string, DownloadProgressEvent>;

// The last "download-progress" event of each model while the view is
// mounted. adopt() takes the core's download states: in place of everything
// (replace), or only for models no event has spoken of yet.
export function useDownloadEvents() {
  const [progress, setProgress] = useState<DownloadStates>({});

  useEffect(() => {
    let live = true;
    let stop: (() => void) | null = null;
    void bridge
      .onDownloadProgress((event) => {
        if (live) setProgress((known) => ({ ...known, [event.model_id]: event }));
      })
      .then((unsubscribe) => {
        if (live) stop = unsubscribe;
        else unsubscribe();
      });
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const adopt = useCallback((states: DownloadProgressEvent[] | null, replace: boolean) => {
    const byModel: DownloadStates = {};
    for (const state of states ?? []) byModel[state.model_id] = state;
    setProgress((known) => (replace ? byModel : { ...byModel, ...known }));
  }, []);

  return { progress, adopt };
}
