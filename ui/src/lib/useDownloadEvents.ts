import { useCallback, useState } from "react";
import { bridge, type DownloadProgressEvent } from "../bridge";
import { useEventSubscription } from "./useEventSubscription";

export type DownloadStates = Record<string, DownloadProgressEvent>;

// The last "download-progress" event of each model while the view is
// mounted. adopt() takes the core's download states: in place of everything
// (replace), or only for models no event has spoken of yet.
export function useDownloadEvents() {
  const [progress, setProgress] = useState<DownloadStates>({});

  useEventSubscription(bridge.onDownloadProgress, (event) =>
    setProgress((known) => ({ ...known, [event.model_id]: event })),
  );

  const adopt = useCallback((states: DownloadProgressEvent[] | null, replace: boolean) => {
    const byModel: DownloadStates = {};
    for (const state of states ?? []) byModel[state.model_id] = state;
    setProgress((known) => (replace ? byModel : { ...byModel, ...known }));
  }, []);

  return { progress, adopt };
}
