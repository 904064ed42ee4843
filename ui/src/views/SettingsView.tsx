import type { AppSettings, AuthStatusReport, OllamaStatus } from "../bridge";
import type { Refresh, SaveSettings, SecurityModelChanged, ThemeChange } from "../shell/callbacks";
import { ViewPlaceholder } from "./ViewPlaceholder";

export interface SettingsViewProps {
  settings: AppSettings;
  authStatus: AuthStatusReport;
  ollama: OllamaStatus | null;
  onRefreshAuth: Refresh;
  onSaveSettings: SaveSettings;
  onThemeChange: ThemeChange;
  onSecurityModelChanged: SecurityModelChanged;
  onOpenWizard: () => void;
}

// Placeholder until the view is built; the properties are what the shell hands in.
export function SettingsView(_props: SettingsViewProps) {
  return <ViewPlaceholder title="Settings" summary="Appearance, guard model, runtime and account." />;
}
