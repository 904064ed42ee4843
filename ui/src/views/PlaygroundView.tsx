import type { AppSettings, CredentialStatus, EngineStatusReport, OllamaStatus, ProviderProfile } from "../bridge";
import type { Refresh } from "../shell/callbacks";
import { ViewPlaceholder } from "./ViewPlaceholder";

export interface PlaygroundViewProps {
  settings: AppSettings;
  engineStatus: EngineStatusReport;
  ollama: OllamaStatus | null;
  providers: ProviderProfile[];
  credentials: CredentialStatus[];
  discoveredModelsByProvider: Record<string, string[]>;
  onLogsUpdated: Refresh;
}

// Placeholder until the view is built; the properties are what the shell hands in.
export function PlaygroundView(_props: PlaygroundViewProps) {
  return <ViewPlaceholder title="Security Inspector" summary="Inspect a payload with the guard model without sending it anywhere." />;
}
