import { CircleCheck, KeyRound, Lock, RefreshCw, Trash2 } from "lucide-react";
import { useCallback, useState } from "react";
import {
  bridge,
  type AppSettings,
  type ConnectionTestResult,
  type CredentialStatus,
  type OllamaStatus,
  type ProviderProfile,
} from "../bridge";
import { ErrorBox } from "../components/Messages";
import { ToneChip } from "../components/ToneChip";
import { useDraft, useDraftStore } from "../lib/drafts";
import { errorText } from "../lib/errorText";
import type { CredentialsChanged, ModelsDiscovered, SaveSettings } from "../lib/callbacks";

export interface ProvidersViewProps {
  settings: AppSettings;
  providers: ProviderProfile[];
  credentials: CredentialStatus[];
  ollama?: OllamaStatus | null;
  onCredentialsChanged: CredentialsChanged;
  onRefreshOllama: () => Promise<void>;
  onModelsDiscovered: ModelsDiscovered;
  onSaveSettings: SaveSettings;
}

const customId = "custom_openai";

function modelsLine(provider: ProviderProfile, ollama: OllamaStatus | null, test: ConnectionTestResult | undefined): string {
  if (provider.id === "ollama" && ollama?.running && ollama.models.length > 0) {
    const names = ollama.models.map((model) => model.name);
    const more = names.length > 4 ? ` (+${names.length - 4})` : "";
    return `Installed: ${names.slice(0, 4).join(", ")}${more}`;
  }
  const list = test && test.discovered_models.length > 0 ? test.discovered_models : provider.default_models;
  return `Models: ${list.length > 0 ? list.slice(0, 3).join(", ") : "Dynamic"}`;
}

export function ProvidersView({
  settings,
  providers,
  credentials,
  ollama = null,
  onCredentialsChanged,
  onRefreshOllama,
  onModelsDiscovered,
  onSaveSettings,
}: ProvidersViewProps) {
  const [customUrl, setCustomUrl] = useDraft("providers.customUrl", settings.custom_openai_base_url ?? "");
  const [tests, setTests] = useState<Record<string, ConnectionTestResult>>({});
  // Each provider is busy on its own: one finishing leaves the others' state alone.
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState<string | null>(null);

  // Saving a key and testing clear the error first; removing a key and
  // saving the URL leave an earlier action's error standing.
  const withBusy = useCallback(async (providerId: string, action: () => Promise<void>, clearError = true) => {
    setBusy((ids) => new Set(ids).add(providerId));
    if (clearError) setError(null);
    try {
      await action();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy((ids) => {
        const next = new Set(ids);
        next.delete(providerId);
        return next;
      });
    }
  }, []);

  const saveKey = (providerId: string, apiKey: string, clear: () => void) =>
    withBusy(providerId, async () => {
      onCredentialsChanged(await bridge.saveProviderApiKey(providerId, apiKey));
      clear();
    });

  const removeKey = (providerId: string) =>
    withBusy(
      providerId,
      async () => {
        onCredentialsChanged(await bridge.deleteProviderApiKey(providerId));
      },
      false,
    );

  const test = (providerId: string) =>
    withBusy(providerId, async () => {
      const result = await bridge.testProviderConnection(providerId, providerId === customId ? customUrl : null);
      setTests((all) => ({ ...all, [providerId]: result }));
      if (result.ok && result.discovered_models.length > 0) onModelsDiscovered(providerId, result.discovered_models);
      if (providerId === "ollama") await onRefreshOllama();
    });

  const saveUrl = () =>
    withBusy(
      customId,
      async () => {
        await onSaveSettings({ custom_openai_base_url: customUrl });
      },
      false,
    );

  return (
    <div className="mx-auto flex w-full max-w-[72rem] flex-col gap-6 p-6">
      <header className="flex flex-wrap items-start justify-between gap-4">
        <div className="flex max-w-2xl flex-col gap-1">
          <h1 className="text-xl font-semibold text-vsl-text">AI Provider Connections</h1>
          <p className="text-sm text-vsl-muted">
            Optional Bring-Your-Own-Key adapters sealed strictly inside your system keyring. Built-in local Agent 1.7B needs
            zero external keys.
          </p>
        </div>
        {settings.local_only_privacy_mode !== false && (
          <ToneChip tone="warning" icon={Lock}>
            Local-Only Privacy Enforced (Cloud Dispatch Blocked)
          </ToneChip>
        )}
      </header>

      <div className="grid gap-4 md:grid-cols-2">
        {providers.map((provider) => (
          <ProviderCard
            key={provider.id}
            provider={provider}
            credential={credentials.find((status) => status.provider_id === provider.id)}
            settings={settings}
            ollama={ollama}
            test={tests[provider.id]}
            busy={busy.has(provider.id)}
            customUrl={customUrl}
            onCustomUrl={setCustomUrl}
            onSaveUrl={() => void saveUrl()}
            onSaveKey={(key, clear) => void saveKey(provider.id, key, clear)}
            onRemoveKey={() => void removeKey(provider.id)}
            onTest={() => void test(provider.id)}
          />
        ))}
      </div>

      {error !== null && <ErrorBox>{error}</ErrorBox>}
    </div>
  );
}

interface ProviderCardProps {
  provider: ProviderProfile;
  credential: CredentialStatus | undefined;
  settings: AppSettings;
  ollama: OllamaStatus | null;
  test: ConnectionTestResult | undefined;
  busy: boolean;
  customUrl: string;
  onCustomUrl: (url: string) => void;
  onSaveUrl: () => void;
  onSaveKey: (key: string, clear: () => void) => void;
  onRemoveKey: () => void;
  onTest: () => void;
}

function ProviderCard(props: ProviderCardProps) {
  const { provider, credential, settings, ollama, test, busy } = props;
  const drafts = useDraftStore();
  const keyDraft = `providers.key.${provider.id}`;
  const [key, setKey] = useDraft(keyDraft, "");
  const configured = credential?.configured === true;

  let chip: string | null = null;
  if (configured) chip = ` Keyring: ${credential?.masked_hint ?? ""}`;
  else if (provider.id === "ollama" && ollama?.running) chip = `Running • ${ollama.models.length} models`;
  else if (provider.id === customId && (settings.custom_openai_base_url ?? "").trim() !== "") chip = "Configured URL";

  return (
    <section aria-label={provider.name} className="vsl-bento flex flex-col gap-4 p-5">
      <div className="flex items-start justify-between gap-3">
        <div className="flex min-w-0 flex-col gap-0.5">
          <h2 className="text-sm font-semibold text-vsl-text">{provider.name}</h2>
          <p className="text-[11px] text-vsl-muted">{provider.privacy_note}</p>
        </div>
        {chip !== null && (
          <ToneChip tone="accent" icon={configured ? KeyRound : undefined}>
            {chip}
          </ToneChip>
        )}
      </div>

      {provider.id === customId && provider.supports_custom_base_url && (
        <div className="flex gap-2">
          <input
            type="url"
            value={props.customUrl}
            onChange={(event) => props.onCustomUrl(event.target.value)}
            aria-label={`${provider.name} base URL`}
            placeholder="https://api.example.com/v1 or http://127.0.0.1:8000/v1"
            className="vsl-input min-w-0 flex-1 px-3 py-1.5 font-mono text-xs"
          />
          <button type="button" disabled={busy} onClick={props.onSaveUrl} className="vsl-btn-secondary px-3 py-1.5 text-xs disabled:opacity-50">
            Save URL
          </button>
        </div>
      )}

      {provider.requires_key && (
        <div className="flex gap-2">
          <input
            type="password"
            value={key}
            onChange={(event) => setKey(event.target.value)}
            autoComplete="off"
            aria-label={`${provider.name} API key`}
            placeholder={`Enter ${provider.name} API key...`}
            className="vsl-input min-w-0 flex-1 px-3 py-1.5 font-mono text-xs"
          />
          <button
            type="button"
            disabled={busy || key.trim() === ""}
            onClick={() => props.onSaveKey(key, () => drafts.deleteIf(keyDraft, key))}
            className="vsl-btn-primary px-3 py-1.5 text-xs disabled:opacity-50"
          >
            Save to Keyring
          </button>
          {configured && (
            <button
              type="button"
              disabled={busy}
              onClick={props.onRemoveKey}
              aria-label={`Remove ${provider.name} key`}
              title={`Remove ${provider.name} key`}
              className="rounded-[10px] border border-vsl-threat/40 px-2 text-vsl-threat hover:bg-vsl-threat/10 disabled:opacity-50"
            >
              <Trash2 aria-hidden className="size-4" />
            </button>
          )}
        </div>
      )}

      <div className="mt-auto flex items-center justify-between gap-3 border-t border-vsl-border pt-3">
        <p className="min-w-0 truncate font-mono text-[11px] text-vsl-muted">{modelsLine(provider, ollama, test)}</p>
        <button
          type="button"
          disabled={busy}
          onClick={props.onTest}
          className="vsl-btn-secondary inline-flex shrink-0 items-center gap-1.5 px-2.5 py-1.5 text-xs disabled:opacity-50"
        >
          <RefreshCw aria-hidden className={`size-3.5 ${busy ? "animate-spin" : ""}`} /> Test &amp; Discover
        </button>
      </div>

      {test && (
        <div
          role="status"
          className={`flex flex-col gap-1 rounded-lg border px-3 py-2 text-xs ${
            test.ok
              ? "border-vsl-accent-text/35 bg-vsl-accent/10 text-vsl-accent-text"
              : "border-vsl-threat/40 bg-vsl-threat/10 text-vsl-threat"
          }`}
        >
          <p className="flex items-start gap-1.5 break-words">
            <CircleCheck aria-hidden className="mt-0.5 size-3.5 shrink-0" />
            <span>
              {test.message} ({test.latency_ms}ms)
            </span>
          </p>
          {test.discovered_models.length > 0 && (
            <p className="font-mono text-[10px]">Discovered: {test.discovered_models.slice(0, 5).join(", ")}</p>
          )}
        </div>
      )}
    </section>
  );
}
