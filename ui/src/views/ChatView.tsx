import type { AppSettings, CredentialStatus, EngineStatusReport, OllamaStatus, ProviderProfile } from "../bridge";
import type { Refresh, SaveSettings } from "../shell/callbacks";
import { ViewPlaceholder } from "./ViewPlaceholder";

export interface ChatViewProps {
  settings: AppSettings;
  engineStatus: EngineStatusReport;
  ollama: OllamaStatus | null;
  providers: ProviderProfile[];
  credentials: CredentialStatus[];
  discoveredModelsByProvider: Record<string, string[]>;
  onLogsUpdated: Refresh;
  onRefreshEngine: Refresh;
  onUpdateSettings: SaveSettings;
  onNavigatePrivacy: () => void;
}

// Placeholder until the view is built; the properties are what the shell hands in.
export function ChatView(_props: ChatViewProps) {
  return <ViewPlaceholder title="Vorsel Assistant" summary="Protected chat with the built-in agent, Ollama or cloud providers." />;
}
