import type { AppSettings } from "../bridge";
import type { SaveSettings } from "../shell/callbacks";
import { ViewPlaceholder } from "./ViewPlaceholder";

export interface PrivacyViewProps {
  settings: AppSettings;
  onSaveSettings: SaveSettings;
}

// Placeholder until the view is built; the properties are what the shell hands in.
export function PrivacyView(_props: PrivacyViewProps) {
  return <ViewPlaceholder title="Privacy" summary="Local-only mode, retention and what is stored." />;
}
