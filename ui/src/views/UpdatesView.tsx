import type { AppSettings } from "../bridge";
import type { SaveSettings } from "../shell/callbacks";
import { ViewPlaceholder } from "./ViewPlaceholder";

export interface UpdatesViewProps {
  settings: AppSettings;
  onSaveSettings: SaveSettings;
}

// Placeholder until the view is built; the properties are what the shell hands in.
export function UpdatesView(_props: UpdatesViewProps) {
  return <ViewPlaceholder title="Updates" summary="Release channels, signatures and verified updates." />;
}
