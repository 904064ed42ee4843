import type { AppSettings, CredentialStatus, OllamaStatus, ProviderProfile } from "../../bridge";
import { isLoopbackUrl } from "../../lib/isLoopbackUrl";

// One assistant model the user may pick: the chat view's model menu and the
// inspector's target list. isLocal is always the negation of isCloud.
export interface AssistantModelOption {
  providerId: string;
  providerName: string;
  model: string;
  label: string;
  isCloud: boolean;
  isLocal: boolean;
}

export const builtInProviderId = "built_in";
export const builtInModel = "vorsel-guard-agent-1.7b";

export const builtInOption: AssistantModelOption = {
  providerId: builtInProviderId,
  providerName: "Vorsel Local",
  model: builtInModel,
  label: "Vorsel Doror Agent 1.7B (Vorsel Local)",
  isCloud: false,
  isLocal: true,
};

export const optionKey = (option: Pick<AssistantModelOption, "providerId" | "model">) =>
  `${option.providerId}:${option.model}`;

function option(providerId: string, providerName: string, model: string, label: string, local: boolean) {
  return { providerId, providerName, model, label, isCloud: !local, isLocal: local };
}

export function buildModelOptions(
  settings: AppSettings,
  providers: ProviderProfile[],
  credentials: CredentialStatus[],
  ollama: OllamaStatus | null,
  discoveredModelsByProvider: Record<string, string[]> = {},
  includeDovozModel = false,
): AssistantModelOption[] {
  const options: AssistantModelOption[] = [builtInOption];

  if (ollama?.running) {
    const local = isLoopbackUrl(ollama.endpoint || settings.ollama_endpoint);
    const seen = new Set<string>();
    for (const model of ollama.models) {
      if (model.is_vorsel_dovoz_4b && !includeDovozModel) continue;
      if (seen.has(model.name)) continue;
      seen.add(model.name);
      options.push(
        option("ollama", "Ollama", model.name, `Ollama • ${model.name} (${local ? "Local" : "Remote"})`, local),
      );
    }
  }

  const customUrl = (settings.custom_openai_base_url ?? "").trim();
  for (const provider of providers) {
    if (provider.id === "ollama") continue;
    if (provider.id === "custom_openai") {
      if (customUrl === "") continue;
    } else if (!credentials.some((status) => status.provider_id === provider.id && status.configured)) {
      continue;
    }
    const models = [...new Set([...(discoveredModelsByProvider[provider.id] ?? []), ...provider.default_models])];
    if (provider.id === "custom_openai" && models.length === 0) models.push("custom-model");
    const local = provider.id === "custom_openai" && isLoopbackUrl(customUrl);
    for (const model of models) options.push(option(provider.id, provider.name, model, `${provider.name} • ${model}`, local));
  }
  return options;
}
