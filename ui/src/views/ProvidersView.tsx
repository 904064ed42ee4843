import type { AppSettings, CredentialStatus, OllamaStatus, ProviderProfile } from "../bridge";
import type { CredentialsChanged, ModelsDiscovered, SaveSettings } from "../shell/callbacks";
import { ViewPlaceholder } from "./ViewPlaceholder";

export interface ProvidersViewProps {
  settings: AppSettings;
  providers: ProviderProfile[];
  credentials: CredentialStatus[];
  ollama: OllamaStatus | null;
  onCredentialsChanged: CredentialsChanged;
  onRefreshOllama: () => Promise<void>;
  onModelsDiscovered: ModelsDiscovered;
  onSaveSettings: SaveSettings;
}

// Placeholder until the view is built; the properties are what the shell hands in.
export function ProvidersView(_props: ProvidersViewProps) {
  return <ViewPlaceholder title="Providers" summary="Provider keys in the OS keychain and connection tests." />;
}
