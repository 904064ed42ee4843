import {
  ChevronDown,
  ChevronUp,
  CircleCheck,
  Cpu,
  Download,
  RefreshCw,
  ShieldCheck,
  Terminal,
  Trash2,
} from "lucide-react";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import {
  bridge,
  type AppSettings,
  type EngineStatusReport,
  type ModelArtifactSpec,
  type OllamaProgressEvent,
  type OllamaStatus,
} from "../bridge";
import { DownloadControls } from "../components/DownloadControls";
import { DownloadProgress } from "../components/DownloadProgress";
import { BusySpinner, ErrorBox } from "../components/Messages";
import { errorText } from "../lib/errorText";
import { agentModelId, guardModelId } from "../lib/modelIds";
import { runningDownload, trackDownload } from "../lib/runningDownloads";
import { useActions } from "../lib/useActions";
import { useDownloadEvents } from "../lib/useDownloadEvents";
import { useEventSubscription } from "../lib/useEventSubscription";
import { useLatest } from "../lib/useLatest";
import type { Refresh, RefreshOllama, SaveSettings } from "../lib/callbacks";

export interface ModelsViewProps {
  settings: AppSettings;
  engineStatus: EngineStatusReport;
  ollama: OllamaStatus | null;
  refreshingOllama: boolean;
  onRefreshEngine: Refresh;
  onRefreshOllama: RefreshOllama;
  onSaveSettings: SaveSettings;
}

type SlotAction = "load:agent" | "load:dovoz" | "unload:agent" | "unload:dovoz" | "unload:all";
type Action = "scan" | SlotAction | `verify:${string}` | `download:${string}` | "pull" | "import";

// Which stored setting holds each model's download URL.
const urlSetting = {
  [agentModelId]: "agent_1_7b_download_url",
  [guardModelId]: "dovoz_4b_download_url",
} as const satisfies Record<string, keyof AppSettings>;

const chip = "rounded-md border px-1.5 py-0.5 font-mono text-[10px]";
const accentChip = `${chip} border-vsl-accent-text/35 bg-vsl-accent/10 text-vsl-accent-text`;
const warningChip = `${chip} border-vsl-warning/40 bg-vsl-warning/10 text-vsl-warning`;
const neutralChip = `${chip} border-vsl-border bg-vsl-bg-elevated text-vsl-muted`;
const code = "rounded border border-vsl-border bg-vsl-bg-elevated px-1.5 py-0.5 font-mono text-[0.85em]";

function ActionButton({
  primary = false,
  running,
  disabled,
  onClick,
  icon,
  className = "",
  children,
}: {
  primary?: boolean;
  running: boolean;
  disabled: boolean;
  onClick: () => void;
  icon?: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={`${primary ? "vsl-btn-primary" : "vsl-btn-secondary"} inline-flex items-center justify-center gap-1.5 px-3 py-1.5 text-xs disabled:opacity-50 ${className}`}
      disabled={disabled}
      aria-busy={running}
      onClick={onClick}
    >
      {running ? <BusySpinner /> : icon}
      {children}
    </button>
  );
}

export function ModelsView({
  settings,
  engineStatus,
  ollama,
  refreshingOllama,
  onRefreshEngine,
  onRefreshOllama,
  onSaveSettings,
}: ModelsViewProps) {
  const [models, setModels] = useState<ModelArtifactSpec[]>([]);
  const { progress, adopt } = useDownloadEvents();
  const [urls, setUrls] = useState<Record<string, string>>(() => ({
    [agentModelId]: settings.agent_1_7b_download_url ?? "",
    [guardModelId]: settings.dovoz_4b_download_url ?? "",
  }));
  const [digests, setDigests] = useState<Record<string, string>>({});
  const [ollamaOpen, setOllamaOpen] = useState(settings.inference_backend === "ollama_optional");
  const [pullName, setPullName] = useState("qwen3:4b");
  const [ollamaEvent, setOllamaEvent] = useState<OllamaProgressEvent | null>(null);
  const { running, isRunning, error, setError, run, attempt, isMounted } = useActions<Action>();

  // A long action holds back only what it conflicts with: the slot buttons
  // wait for a slot change, a model's buttons for its own download or
  // hashing, the Ollama buttons for a pull or import.
  const slotBusy = [...running].some((action) => action.startsWith("load:") || action.startsWith("unload:"));
  const hashing = [...running].some((action) => action.startsWith("verify:"));
  const modelBusy = (modelId: string) => isRunning(`verify:${modelId}`) || isRunning(`download:${modelId}`);
  const ollamaBusy = isRunning("pull") || isRunning("import");

  // A Scan that still hashes a large file answers after a later re-read
  // without hashes; only the latest re-read's answer, or error, shows.
  const nextListing = useLatest();
  const refresh = useCallback(
    async (verify: boolean) => {
      if (!isMounted()) return;
      const isLatest = nextListing();
      try {
        const listed = await bridge.listModelArtifacts(verify);
        if (!isLatest()) return;
        setModels(listed ?? []);
        const states = await bridge.getDownloadStates();
        if (isLatest()) adopt(states, true);
      } catch (failure) {
        if (isLatest()) setError(errorText(failure));
      }
    },
    [adopt, isMounted, nextListing, setError],
  );

  useEffect(() => {
    void refresh(false);
    for (const modelId of [agentModelId, guardModelId]) {
      const pending = runningDownload(modelId);
      if (pending)
        void run(`download:${modelId}`, async () => {
          await pending;
          await refresh(true);
        });
    }
  }, [refresh, run]);

  useEventSubscription(bridge.onOllamaProgress, setOllamaEvent);

  const scan = () =>
    run("scan", () => Promise.all([refresh(true), onRefreshEngine()]), { clearError: false, paintFirst: true });

  const changeSlot = (action: SlotAction) =>
    run(action, async () => {
      const [verb, slot] = action.split(":");
      if (verb === "load") await bridge.loadEngineModel(slot);
      else await bridge.unloadEngineModel(slot);
      await onRefreshEngine();
    });

  const verify = (modelId: string) =>
    run(
      `verify:${modelId}`,
      async () => {
        const digest = await bridge.verifyModelChecksum(modelId);
        setDigests((known) => ({ ...known, [modelId]: digest }));
      },
      { paintFirst: true },
    );

  const download = (modelId: string) =>
    run(`download:${modelId}`, async () => {
      const url = urls[modelId] ?? "";
      const field = urlSetting[modelId as keyof typeof urlSetting];
      if (field) await onSaveSettings({ [field]: url });
      await trackDownload(modelId, bridge.startModelDownload(modelId, url));
      await refresh(true);
    });

  const pull = () =>
    run(
      "pull",
      async () => {
        await bridge.pullOllamaModel(pullName, true);
        await onRefreshOllama();
      },
      { clearError: false },
    );

  const importGuard = () =>
    run(
      "import",
      async () => {
        await bridge.importVorselDovozModel(true);
        await onRefreshOllama();
      },
      { clearError: false },
    );

  const agentSlot = engineStatus.agent_slot;
  const guardSlot = engineStatus.dovoz_slot;

  return (
    <section className="mx-auto flex w-full max-w-[72rem] flex-col gap-6 p-6 sm:p-8">
      <header className="flex flex-col gap-4 sm:flex-row sm:items-start sm:justify-between">
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <h1 className="text-xl font-semibold text-vsl-text">Local Runtime &amp; Models</h1>
          <p className="text-sm text-vsl-muted">
            Built-in <code className={code}>llama.cpp</code> (CPU) manager for Agent 1.7B and Doror 4B. Ollama is
            strictly optional.
          </p>
        </div>
        <div className="flex shrink-0 flex-wrap gap-2">
          <ActionButton
            running={isRunning("scan")}
            disabled={isRunning("scan") || hashing}
            onClick={() => void scan()}
            icon={<RefreshCw aria-hidden className="size-3.5" />}
          >
            {isRunning("scan") ? "Scanning & Hashing…" : "Scan & Verify Hashes"}
          </ActionButton>
          <ActionButton
            running={isRunning("unload:all")}
            disabled={slotBusy}
            onClick={() => void changeSlot("unload:all")}
            icon={<Trash2 aria-hidden className="size-3.5" />}
            className="text-vsl-threat"
          >
            Unload All Memory
          </ActionButton>
        </div>
      </header>

      <div className="grid gap-4 md:grid-cols-2">
        <section aria-label="Agent 1.7B slot" className="vsl-bento flex flex-col gap-3 p-5">
          <div className="flex items-center justify-between gap-3">
            <span className="inline-flex items-center gap-2 text-sm font-semibold text-vsl-text">
              <Cpu aria-hidden className="size-4 text-vsl-accent-text" /> Built-In llama.cpp • Agent 1.7B Slot
            </span>
            <span className={agentSlot?.healthy ? accentChip : neutralChip}>{agentSlot?.healthy ? "LOADED" : "STANDBY"}</span>
          </div>
          <div className="flex flex-col gap-1 font-mono text-[11px] break-all text-vsl-muted">
            <span>Binary: {engineStatus.llama_server_available ? engineStatus.llama_server_binary : "Not found"}</span>
            {agentSlot && (
              <span>
                Backend: {agentSlot.backend} • Port {agentSlot.port} • ctx {agentSlot.ctx_size}
              </span>
            )}
          </div>
          <div className="flex flex-wrap gap-2">
            <ActionButton primary running={isRunning("load:agent")} disabled={slotBusy} onClick={() => void changeSlot("load:agent")}>
              {isRunning("load:agent") ? "Loading Agent 1.7B…" : "Load Agent 1.7B"}
            </ActionButton>
            {agentSlot && (
              <ActionButton running={isRunning("unload:agent")} disabled={slotBusy} onClick={() => void changeSlot("unload:agent")}>
                Unload
              </ActionButton>
            )}
          </div>
        </section>

        <section aria-label="Doror 4B slot" className="vsl-bento flex flex-col gap-3 p-5">
          <div className="flex items-center justify-between gap-3">
            <span className="inline-flex items-center gap-2 text-sm font-semibold text-vsl-text">
              <ShieldCheck aria-hidden className="size-4 text-vsl-info" /> Security Doror • Vorsel Doror 4B Slot
            </span>
            <span className={engineStatus.dovoz_protection_active ? accentChip : warningChip}>
              {engineStatus.dovoz_protection_active
                ? "ACTIVE"
                : engineStatus.mlx_dovoz_available
                  ? "MLX STANDBY"
                  : "UNAVAILABLE"}
            </span>
          </div>
          <div className="flex flex-col gap-1 text-xs text-vsl-muted">
            <span>
              MLX Sidecar: {engineStatus.mlx_dovoz_available ? "Verified MLX adapter ready on-demand" : "Not detected"}
            </span>
            {guardSlot && (
              <span className="font-mono text-[11px]">
                Active Slot: {guardSlot.backend} • Port {guardSlot.port}
              </span>
            )}
          </div>
          <div className="flex flex-wrap gap-2">
            <ActionButton primary running={isRunning("load:dovoz")} disabled={slotBusy} onClick={() => void changeSlot("load:dovoz")}>
              {isRunning("load:dovoz") ? "Warming Up Doror 4B…" : "Warm Up Doror 4B"}
            </ActionButton>
            {guardSlot && (
              <ActionButton running={isRunning("unload:dovoz")} disabled={slotBusy} onClick={() => void changeSlot("unload:dovoz")}>
                Unload
              </ActionButton>
            )}
          </div>
        </section>
      </div>

      {models.map((model) => {
        const id = model.model_id;
        const url = urls[id] ?? "";
        const state = progress[id];
        return (
          <section key={id} aria-label={model.display_name} className="vsl-bento flex flex-col gap-4 p-5">
            <div className="flex items-start justify-between gap-3">
              <div className="flex min-w-0 flex-1 flex-col gap-1">
                <div className="flex flex-wrap items-center gap-2">
                  <h2 className="text-sm font-semibold text-vsl-text">{model.display_name}</h2>
                  <span className={neutralChip}>{model.release_stage}</span>
                </div>
                <p className="text-xs text-vsl-muted">{model.provenance}</p>
                <p className="text-xs text-vsl-muted">{model.backend_notes}</p>
              </div>
              {model.local_path && (
                <ActionButton
                  running={isRunning(`verify:${id}`)}
                  disabled={modelBusy(id) || isRunning("scan")}
                  onClick={() => void verify(id)}
                  icon={<CircleCheck aria-hidden className="size-3.5 text-vsl-accent-text" />}
                  className="shrink-0"
                >
                  {isRunning(`verify:${id}`) ? "Verifying…" : "Verify SHA-256"}
                </ActionButton>
              )}
            </div>
            {model.local_path && (
              <div className="flex flex-col gap-1 rounded-[10px] border border-vsl-border bg-vsl-bg-elevated px-3 py-2 font-mono text-[11px] break-all text-vsl-muted">
                <span>Installed Path: {model.local_path}</span>
                {digests[id] && <span className="text-vsl-accent-text">SHA-256 Confirmed: {digests[id]}</span>}
              </div>
            )}
            <div className="flex flex-col gap-2 sm:flex-row sm:items-center">
              <input
                type="text"
                inputMode="url"
                spellCheck={false}
                autoComplete="off"
                aria-label={`${model.display_name} download URL`}
                className="vsl-input min-w-0 flex-1 px-3 py-2 font-mono text-xs"
                placeholder="Configured HTTPS model GGUF URL (never hardcoded)"
                value={url}
                onChange={(event) => setUrls((known) => ({ ...known, [id]: event.target.value }))}
              />
              <div className="flex gap-2">
                <ActionButton
                  primary
                  running={isRunning(`download:${id}`)}
                  disabled={modelBusy(id) || url.trim() === ""}
                  onClick={() => void download(id)}
                  icon={<Download aria-hidden className="size-3.5" />}
                  className="py-2"
                >
                  {model.partial_bytes > 0 ? "Resume" : "Download"}
                </ActionButton>
                <DownloadControls
                  labels={{ pause: "Pause", resume: "Continue paused", cancel: "Cancel" }}
                  onPause={() => void attempt(() => bridge.pauseModelDownload(id))}
                  onResume={() => void attempt(() => bridge.resumeModelDownload(id))}
                  onCancel={() => void attempt(() => bridge.cancelModelDownload(id))}
                />
              </div>
            </div>
            {state && <DownloadProgress event={state} label={model.display_name} variant="runtime" />}
          </section>
        );
      })}

      <section className="vsl-bento flex flex-col">
        <button
          type="button"
          aria-expanded={ollamaOpen}
          onClick={() => setOllamaOpen((open) => !open)}
          className="flex w-full items-center justify-between gap-3 p-5 text-left"
        >
          <span className="flex items-start gap-3">
            <Terminal aria-hidden className="mt-0.5 size-4 shrink-0 text-vsl-muted" />
            <span className="flex flex-col gap-0.5">
              <span className="text-sm font-semibold text-vsl-text">Optional External Ollama Integration (Advanced)</span>
              <span className="text-xs text-vsl-muted">
                Optional fallback if you already run Ollama. Built-in llama.cpp requires no Ollama install.
              </span>
            </span>
          </span>
          {ollamaOpen ? (
            <ChevronUp aria-hidden className="size-4 shrink-0 text-vsl-muted" />
          ) : (
            <ChevronDown aria-hidden className="size-4 shrink-0 text-vsl-muted" />
          )}
        </button>
        {ollamaOpen && (
          <div className="flex flex-col gap-3 border-t border-vsl-border p-5">
            <div className="flex flex-wrap items-center justify-between gap-3">
              <span className="text-xs text-vsl-muted">
                Status:{" "}
                <strong className="font-mono text-vsl-text">
                  {ollama?.running ? `Running v${ollama.version ?? ""}` : "Not running / Not installed"}
                </strong>
                {ollama?.vorsel_dovoz_installed && (
                  <span className="ml-2 text-vsl-accent-text">• vorsel-guard-4b present</span>
                )}
              </span>
              <ActionButton
                running={refreshingOllama}
                disabled={refreshingOllama}
                onClick={() => void attempt(() => onRefreshOllama())}
              >
                {refreshingOllama ? "Detecting…" : "Detect Ollama"}
              </ActionButton>
            </div>
            {ollama?.running && (
              <div className="flex flex-col gap-2 sm:flex-row sm:items-center">
                <input
                  type="text"
                  aria-label="Ollama model to pull"
                  className="vsl-input min-w-0 flex-1 px-3 py-2 font-mono text-xs"
                  value={pullName}
                  onChange={(event) => setPullName(event.target.value)}
                />
                <ActionButton running={isRunning("pull")} disabled={ollamaBusy} onClick={() => void pull()} className="py-2">
                  Consented Pull in Ollama
                </ActionButton>
                <ActionButton running={isRunning("import")} disabled={ollamaBusy} onClick={() => void importGuard()} className="py-2">
                  Import Doror 4B to Ollama
                </ActionButton>
              </div>
            )}
            {ollamaEvent && (
              <p role="status" className="font-mono text-[11px] text-vsl-muted">
                {ollamaEvent.operation} ({ollamaEvent.model}): {ollamaEvent.status}
              </p>
            )}
          </div>
        )}
      </section>

      {error && <ErrorBox>{error}</ErrorBox>}
    </section>
  );
}
