import type { AppSettings, EngineStatusReport, OllamaStatus } from "../bridge";
import type { Refresh, RefreshOllama, SaveSettings } from "../shell/callbacks";
import { ViewPlaceholder } from "./ViewPlaceholder";

export interface ModelsViewProps {
  settings: AppSettings;
  engineStatus: EngineStatusReport;
  ollama: OllamaStatus | null;
  refreshingOllama: boolean;
  onRefreshEngine: Refresh;
  onRefreshOllama: RefreshOllama;
  onSaveSettings: SaveSettings;
}

// Placeholder until the view is built; the properties are what the shell hands in.
export function ModelsView(_props: ModelsViewProps) {
  return <ViewPlaceholder title="Models & Runtime" summary="Model files, downloads, engine slots and Ollama." />;
}
