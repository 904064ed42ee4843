import { Monitor, Moon, RotateCcw, Settings2, ShieldAlert, Sun } from "lucide-react";
import { useId, useState, type FormEvent } from "react";
import { bridge, type AppSettings, type AuthStatusReport, type OllamaStatus, type ThemePreference } from "../bridge";
import { AuthPanel } from "../components/AuthPanel";
import { FormFooter } from "../components/FormFooter";
import { BusySpinner } from "../components/Messages";
import { ThirdPartyWarningDialog } from "../components/ThirdPartyWarningDialog";
import { errorText } from "../lib/errorText";
import { guardModelId } from "../lib/modelIds";
import type { Refresh, SaveSettings, SecurityModelChanged, ThemeChange } from "../lib/callbacks";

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

const themes: { id: ThemePreference; label: string; icon: typeof Moon }[] = [
  { id: "dark", label: "Obsidian Dark", icon: Moon },
  { id: "light", label: "Light Mode", icon: Sun },
  { id: "system", label: "System Default", icon: Monitor },
];

// The fields this form edits; only these are saved, merged into whatever
// the settings hold by then.
interface FormFields {
  inference_backend: string;
  context_length: number;
  timeout: string;
  prefer_metal_gpu: boolean;
  low_memory_mode: boolean;
  inspect_responses: boolean;
}

function formFrom(settings: AppSettings): FormFields {
  return {
    inference_backend: settings.inference_backend ?? "built_in",
    context_length: settings.context_length ?? 4096,
    timeout: String(settings.dovoz_timeout_ms ?? ""),
    prefer_metal_gpu: settings.prefer_metal_gpu ?? true,
    low_memory_mode: settings.low_memory_mode ?? false,
    inspect_responses: settings.inspect_responses ?? false,
  };
}

const label = "text-xs font-medium text-vsl-muted";
const code = "rounded border border-vsl-border bg-vsl-bg-elevated px-1.5 py-0.5 font-mono text-[0.85em]";

export function SettingsView({
  settings,
  authStatus,
  ollama,
  onRefreshAuth,
  onSaveSettings,
  onThemeChange,
  onSecurityModelChanged,
  onOpenWizard,
}: SettingsViewProps) {
  const [form, setForm] = useState(() => formFrom(settings));
  const [activeModel, setActiveModel] = useState(settings.active_security_model);
  const [pendingModel, setPendingModel] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [selecting, setSelecting] = useState(false);
  const [success, setSuccess] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const themeLabel = useId();
  const noteId = useId();

  const candidates = (ollama?.models ?? [])
    .map((model) => model.name)
    .filter((name) => name !== "vorsel-guard-4b:latest" && name !== guardModelId);

  const edit = <K extends keyof FormFields>(key: K, value: FormFields[K]) => setForm((now) => ({ ...now, [key]: value }));

  const save = async (event: FormEvent) => {
    event.preventDefault();
    setSuccess(null);
    setError(null);
    const timeout = form.timeout.trim() === "" ? Number.NaN : Number(form.timeout);
    if (!Number.isInteger(timeout)) {
      setError("Enter the Doror timeout as a whole number of milliseconds.");
      return;
    }
    setSaving(true);
    try {
      await onSaveSettings({
        inference_backend: form.inference_backend,
        context_length: form.context_length,
        dovoz_timeout_ms: timeout,
        prefer_metal_gpu: form.prefer_metal_gpu,
        low_memory_mode: form.low_memory_mode,
        inspect_responses: form.inspect_responses,
      });
      setSuccess("Settings persisted cleanly.");
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const select = async (name: string, consented: boolean) => {
    setError(null);
    setSelecting(true);
    try {
      const stored = await bridge.selectSecurityModel(name, consented);
      setActiveModel(stored.active_security_model);
      onSecurityModelChanged(stored);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSelecting(false);
    }
  };

  const choose = (name: string) => {
    if (name === guardModelId) void select(name, false);
    else {
      setError(null);
      setPendingModel(name);
    }
  };

  return (
    <section className="mx-auto flex w-full max-w-[64rem] flex-col gap-6 p-6 sm:p-8">
      <header className="flex flex-col gap-4 sm:flex-row sm:items-start sm:justify-between">
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <h1 className="text-xl font-semibold text-vsl-text">Settings &amp; Account</h1>
          <p className="text-sm text-vsl-muted">
            Firebase account session, built-in <code className={code}>llama.cpp</code> engine parameters, theme, and Doror
            model selection.
          </p>
        </div>
        <button
          type="button"
          className="vsl-btn-secondary inline-flex shrink-0 items-center gap-1.5 px-3 py-1.5 text-xs"
          onClick={onOpenWizard}
        >
          <RotateCcw aria-hidden className="size-3.5" /> Re-run Setup Wizard
        </button>
      </header>

      <AuthPanel authStatus={authStatus} onRefresh={onRefreshAuth} />

      <form noValidate className="vsl-bento flex flex-col gap-5 p-5" aria-label="Runtime & Appearance Preferences" onSubmit={save}>
        <h2 className="inline-flex items-center gap-2 text-sm font-semibold text-vsl-text">
          <Settings2 aria-hidden className="size-4 text-vsl-muted" /> Runtime &amp; Appearance Preferences
        </h2>

        <div className="flex flex-col gap-2">
          <span className={label} id={themeLabel}>
            Appearance Theme
          </span>
          <div className="flex flex-wrap gap-2" role="group" aria-labelledby={themeLabel}>
            {themes.map(({ id, label: name, icon: Icon }) => {
              const stored = settings.theme === id;
              return (
                <button
                  key={id}
                  type="button"
                  aria-pressed={stored}
                  onClick={() => onThemeChange(id)}
                  className={`inline-flex items-center gap-1.5 rounded-[10px] border px-3 py-1.5 text-xs font-medium ${
                    stored
                      ? "border-vsl-accent-text/40 bg-vsl-accent/15 text-vsl-accent-text"
                      : "border-vsl-border bg-vsl-surface text-vsl-muted hover:bg-vsl-surface-raised hover:text-vsl-text"
                  }`}
                >
                  <Icon aria-hidden className="size-3.5" /> {name}
                </button>
              );
            })}
          </div>
        </div>

        <div className="grid gap-4 sm:grid-cols-3">
          <label className="flex flex-col gap-1.5">
            <span className={label}>Primary Doror Backend</span>
            <select
              className="vsl-input px-3 py-2 text-sm"
              value={form.inference_backend}
              onChange={(event) => edit("inference_backend", event.target.value)}
            >
              <option value="built_in">Built-In (llama.cpp)</option>
              <option value="ollama_optional">Optional External Ollama</option>
            </select>
          </label>
          <label className="flex flex-col gap-1.5">
            <span className={label}>Context Length (Tokens)</span>
            <select
              className="vsl-input px-3 py-2 text-sm"
              value={String(form.context_length)}
              onChange={(event) => edit("context_length", Number(event.target.value))}
            >
              <option value="2048">2048</option>
              <option value="4096">4096 (Verified Default)</option>
              <option value="8192">8192</option>
            </select>
          </label>
          <label className="flex flex-col gap-1.5">
            <span className={label}>Doror Timeout (ms)</span>
            <input
              type="number"
              min={1500}
              max={30000}
              className="vsl-input px-3 py-2 font-mono text-sm"
              value={form.timeout}
              onChange={(event) => edit("timeout", event.target.value)}
            />
          </label>
        </div>

        <div className="flex flex-col gap-2.5">
          {(
            [
              // Still stored, but this build starts llama.cpp on the CPU whatever it holds.
              [
                "prefer_metal_gpu",
                "Prefer Metal GPU on Apple silicon (CPU elsewhere)",
                "No effect on this Linux build: llama.cpp always runs on the CPU.",
              ],
              ["low_memory_mode", "Bounded Single-Slot Memory Saver Mode", null],
              ["inspect_responses", "Inspect external assistant responses before display", null],
            ] as const
          ).map(([key, text, note]) => (
            <div key={key} className="flex flex-wrap items-center gap-x-2 gap-y-0.5">
              <label className="inline-flex items-center gap-2 text-sm text-vsl-text">
                <input
                  type="checkbox"
                  className="size-4 accent-vsl-accent"
                  checked={form[key]}
                  aria-describedby={note ? `${noteId}-${key}` : undefined}
                  onChange={(event) => edit(key, event.target.checked)}
                />
                {text}
              </label>
              {note && (
                <span id={`${noteId}-${key}`} className="text-xs text-vsl-muted">
                  {note}
                </span>
              )}
            </div>
          ))}
        </div>

        <FormFooter notice={success} error={error} label="Save Settings" busy={saving} />
      </form>

      <section aria-label="Active Security Classifier Model" className="vsl-bento flex flex-col gap-4 p-5">
        <h2 className="inline-flex items-center gap-2 text-sm font-semibold text-vsl-text">
          <ShieldAlert aria-hidden className="size-4 text-vsl-warning" /> Active Security Classifier Model
        </h2>
        <p className="text-xs text-vsl-muted">
          Default security model: <strong className="text-vsl-text">vorsel-guard-4b</strong>. Base Qwen models are never
          substituted silently.
        </p>
        <div className="flex flex-wrap gap-2">
          {[guardModelId, ...candidates].map((name) => {
            const chosen = activeModel === name;
            const byDefault = name === guardModelId;
            const tone = !chosen
              ? "border-vsl-border bg-vsl-surface text-vsl-muted hover:text-vsl-text"
              : byDefault
                ? "border-vsl-accent-text/40 bg-vsl-accent/15 text-vsl-accent-text"
                : "border-vsl-warning/50 bg-vsl-warning/12 text-vsl-warning";
            return (
              <button
                key={name}
                type="button"
                aria-pressed={chosen}
                disabled={selecting}
                onClick={() => choose(name)}
                className={`rounded-[10px] border px-3 py-1.5 text-xs disabled:opacity-50 ${byDefault ? "font-medium" : "font-mono"} ${tone}`}
              >
                {byDefault ? "Vorsel Doror 4B (Recommended Default)" : `${name} (Third-Party)`}
              </button>
            );
          })}
          {selecting && <BusySpinner className="size-4 self-center text-vsl-muted" />}
        </div>
      </section>

      <ThirdPartyWarningDialog
        open={pendingModel !== null}
        targetModel={pendingModel}
        onCancel={() => setPendingModel(null)}
        onConfirm={() => {
          const name = pendingModel;
          setPendingModel(null);
          if (name) void select(name, true);
        }}
      />
    </section>
  );
}
