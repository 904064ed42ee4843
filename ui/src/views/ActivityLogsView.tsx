import type { SecurityActivityEntry } from "../bridge";
import type { Refresh } from "../shell/callbacks";
import { ViewPlaceholder } from "./ViewPlaceholder";

export interface ActivityLogsViewProps {
  logs: SecurityActivityEntry[];
  chainValid: boolean;
  onRefreshLogs: Refresh;
}

// Placeholder until the view is built; the properties are what the shell hands in.
export function ActivityLogsView(_props: ActivityLogsViewProps) {
  return <ViewPlaceholder title="Activity Logs" summary="The hash-chained security activity log and its chain check." />;
}
