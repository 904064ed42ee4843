// The bodies of the setup wizard's ten steps. They only show what the wizard
// holds and report the user's clicks; the wizard runs the commands.
import {
  CircleCheck,
  Cpu,
  Download,
  HardDrive,
  RefreshCw,
  Shield,
  ShieldCheck,
  Sparkles,
} from "lucide-react";
import type { ReactNode } from "react";
import type {
  AuthStatusReport,
  DownloadProgressEvent,
  EngineStatusReport,
  ModelArtifactSpec,
  SystemReadinessReport,
} from "../../bridge";
import { AuthPanel } from "../../components/AuthPanel";
import { DownloadControls } from "../../components/DownloadControls";
import { DownloadProgress } from "../../components/DownloadProgress";
import { BusySpinner } from "../../components/Messages";
import { formatBytes } from "../../lib/formatBytes";
import { agentExpectedSha256 } from "../../lib/modelIds";
import type { Refresh } from "../../lib/callbacks";

export const stepNames = [
  "Welcome",
  "Account",
  "System Check",
  "Detect Models",
  "Confirm Setup",
  "Download Weights",
  "Verify Integrity",
  "Engine Health",
  "Safety Pledge",
  "Launch",
] as const;

const code = "rounded border border-vsl-border bg-vsl-bg-elevated px-1.5 py-0.5 font-mono text-[0.85em]";

function Heading({ children, action }: { children: ReactNode; action?: ReactNode }) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-3">
      <h2 className="text-lg font-semibold text-vsl-text">{children}</h2>
      {action}
    </div>
  );
}

function ScanButton({ label, scanning, onClick }: { label: string; scanning: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className="vsl-btn-secondary inline-flex items-center gap-1.5 px-3 py-1.5 text-xs"
      aria-busy={scanning}
      onClick={onClick}
    >
      {scanning ? <BusySpinner /> : <RefreshCw aria-hidden className="size-3.5" />} {label}
    </button>
  );
}

export function WelcomeStep() {
  return (
    <div className="flex flex-col gap-5">
      <span className="inline-flex w-fit items-center gap-1.5 rounded-full border border-vsl-accent-text/35 bg-vsl-accent/10 px-2.5 py-1 text-[11px] text-vsl-accent-text">
        <Sparkles aria-hidden className="size-3" /> Developer Preview • Local-First AI Security
      </span>
      <h2 className="text-2xl font-semibold tracking-tight text-vsl-text">Your AI. Your Data. Your Control.</h2>
      <p className="text-sm leading-relaxed text-vsl-muted">
        Vorsel Doror separates conversational reasoning (<strong className="text-vsl-text">Vorsel Doror Agent 1.7B</strong>{" "}
        via built-in <code className={code}>llama.cpp</code>) from security inspection (
        <strong className="text-vsl-text">Vorsel Doror 4B</strong>). Autonomous tool execution is disabled by policy,
        and Ollama is strictly optional.
      </p>
      <div className="grid gap-3 sm:grid-cols-2">
        <div className="vsl-card flex flex-col gap-1 p-4">
          <span className="font-mono text-[11px] text-vsl-accent-text">CONVERSATIONAL ENGINE</span>
          <span className="text-sm font-semibold text-vsl-text">Vorsel Doror Agent 1.7B</span>
          <span className="text-xs text-vsl-muted">Q4_K_M GGUF • Native CPU via llama-server</span>
        </div>
        <div className="vsl-card flex flex-col gap-1 p-4">
          <span className="font-mono text-[11px] text-vsl-info">SECURITY CLASSIFIER</span>
          <span className="text-sm font-semibold text-vsl-text">Vorsel Doror 4B</span>
          <span className="text-xs text-vsl-muted">Merged Q8_0 GGUF / MLX Adapter • Fail-closed deterministic policy</span>
        </div>
      </div>
    </div>
  );
}

export function AccountStep({ authStatus, onRefreshAuth }: { authStatus: AuthStatusReport; onRefreshAuth: Refresh }) {
  return (
    <div className="flex flex-col gap-4">
      <Heading>Verified Account Session</Heading>
      <p className="text-sm text-vsl-muted">
        Your Firebase Auth session is sealed in AES-256-GCM encrypted user-only local storage. Manage email verification
        or account credentials below.
      </p>
      <AuthPanel authStatus={authStatus} onRefresh={onRefreshAuth} />
    </div>
  );
}

function InfoCard({ icon, title, value, detail }: { icon: ReactNode; title: string; value: ReactNode; detail: ReactNode }) {
  return (
    <div className="vsl-card flex min-w-0 flex-col gap-1.5 p-4">
      <span className="inline-flex items-center gap-1.5 text-xs text-vsl-muted">
        {icon} {title}
      </span>
      <span className="text-sm font-semibold break-words text-vsl-text">{value}</span>
      {detail}
    </div>
  );
}

export function SystemCheckStep({
  readiness,
  scanning,
  onScan,
}: {
  readiness: SystemReadinessReport | null;
  scanning: boolean;
  onScan: () => void;
}) {
  const ram = !readiness
    ? ""
    : readiness.meets_recommended_ram
      ? "Meets 16 GiB Recommended Spec"
      : readiness.meets_minimum_ram
        ? "Meets 8 GiB Minimum Spec"
        : "Below 8 GiB Recommended Spec";
  return (
    <div className="flex flex-col gap-4">
      <Heading action={<ScanButton label="Re-check" scanning={scanning} onClick={onScan} />}>
        OS, RAM &amp; Storage Compatibility Check
      </Heading>
      {readiness && (
        <div className="grid gap-3 sm:grid-cols-3">
          <InfoCard
            icon={<Cpu aria-hidden className="size-3.5" />}
            title="Host Platform"
            value={readiness.os_version}
            detail={
              <>
                <span className="text-xs text-vsl-muted">
                  {readiness.cpu_brand} ({readiness.arch})
                </span>
                <span className="text-xs text-vsl-accent-text">
                  {readiness.apple_silicon_metal_supported ? "Apple Metal GPU Supported" : "CPU Inference Ready"}
                </span>
              </>
            }
          />
          <InfoCard
            icon={<Cpu aria-hidden className="size-3.5" />}
            title="Unified / System RAM"
            value={formatBytes(readiness.total_ram_bytes)}
            detail={
              <span className={`text-xs ${readiness.meets_minimum_ram ? "text-vsl-accent-text" : "text-vsl-warning"}`}>
                {ram}
              </span>
            }
          />
          <InfoCard
            icon={<HardDrive aria-hidden className="size-3.5" />}
            title="Available Disk"
            value={formatBytes(readiness.available_disk_bytes)}
            detail={
              <span className="truncate font-mono text-[11px] text-vsl-dim" title={readiness.model_storage_dir}>
                {readiness.model_storage_dir}
              </span>
            }
          />
        </div>
      )}
    </div>
  );
}

export function DetectModelsStep({
  models,
  scanning,
  onScan,
}: {
  models: ModelArtifactSpec[];
  scanning: boolean;
  onScan: () => void;
}) {
  return (
    <div className="flex flex-col gap-4">
      <Heading action={<ScanButton label="Scan Local Paths" scanning={scanning} onClick={onScan} />}>
        Detected Local Models &amp; Runtimes
      </Heading>
      {models.map((model) => (
        <div key={model.model_id} className="vsl-card flex items-start justify-between gap-4 p-4">
          <div className="flex min-w-0 flex-col gap-1.5">
            <div className="flex flex-wrap items-center gap-2">
              <span className="text-sm font-semibold text-vsl-text">{model.display_name}</span>
              <span
                className={`rounded-md border px-1.5 py-0.5 font-mono text-[10px] ${
                  model.local_path
                    ? "border-vsl-accent-text/35 bg-vsl-accent/10 text-vsl-accent-text"
                    : "border-vsl-border bg-vsl-bg-elevated text-vsl-muted"
                }`}
              >
                {model.status}
              </span>
            </div>
            <span className="text-xs text-vsl-muted">{model.provenance}</span>
            {model.local_path && (
              <span className="font-mono text-[11px] break-all text-vsl-dim">{model.local_path}</span>
            )}
          </div>
          <span className="shrink-0 font-mono text-xs text-vsl-muted">
            {model.expected_bytes ? formatBytes(model.expected_bytes) : "Adapter / Hybrid"}
          </span>
        </div>
      ))}
    </div>
  );
}

export const downloadUrlPlaceholder =
  "https://huggingface.co/vorsel/agent-1.7b/resolve/main/Vorsel-Doror-Agent-1.7B-Preview-Q4_K_M.gguf";

export function ConfirmSetupStep({
  url,
  token,
  onUrl,
  onToken,
}: {
  url: string;
  token: string;
  onUrl: (url: string) => void;
  onToken: (token: string) => void;
}) {
  return (
    <div className="flex flex-col gap-4">
      <Heading>Confirm Storage &amp; Download Plan</Heading>
      <p className="text-sm text-vsl-muted">
        Vorsel never invents unconfigured model URLs or embeds API tokens. If Agent 1.7B is already detected on disk,
        you can proceed straight to SHA-256 verification.
      </p>
      <div className="vsl-card flex flex-col gap-4 p-4">
        <label className="flex flex-col gap-1.5">
          <span className="text-xs font-medium text-vsl-muted">
            Vorsel Doror Agent 1.7B GGUF Download URL (Optional HTTPS Mirror)
          </span>
          {/* Text, not type=url: the field keeps exactly what was typed. */}
          <input
            type="text"
            inputMode="url"
            spellCheck={false}
            autoComplete="off"
            className="vsl-input w-full px-3 py-2 font-mono text-xs"
            placeholder={downloadUrlPlaceholder}
            value={url}
            onChange={(event) => onUrl(event.target.value)}
          />
        </label>
        <label className="flex flex-col gap-1.5">
          <span className="text-xs font-medium text-vsl-muted">
            Optional Access Token for Private Repos (Saved Only in the System Keyring)
          </span>
          <input
            type="password"
            autoComplete="off"
            className="vsl-input w-full px-3 py-2 font-mono text-xs"
            placeholder="Optional Bearer / HF token"
            value={token}
            onChange={(event) => onToken(event.target.value)}
          />
        </label>
      </div>
    </div>
  );
}

interface DownloadStepProps {
  agent: ModelArtifactSpec | undefined;
  progress: DownloadProgressEvent | undefined;
  startDisabled: boolean;
  downloading: boolean;
  onStart: () => void;
  onPause: () => void;
  onResume: () => void;
  onCancel: () => void;
}

export function DownloadStep({ agent, progress, startDisabled, downloading, onStart, onPause, onResume, onCancel }: DownloadStepProps) {
  return (
    <div className="flex flex-col gap-4">
      <Heading>Download &amp; Install Local Model</Heading>
      {agent?.local_path ? (
        <div className="flex items-start gap-3 rounded-[14px] border border-vsl-accent-text/35 bg-vsl-accent/10 p-4">
          <CircleCheck aria-hidden className="mt-0.5 size-4 shrink-0 text-vsl-accent-text" />
          <div className="flex min-w-0 flex-col gap-1">
            <span className="text-sm font-semibold text-vsl-accent-text">Agent 1.7B GGUF Ready Locally</span>
            <span className="font-mono text-[11px] break-all text-vsl-muted">{agent.local_path}</span>
          </div>
        </div>
      ) : (
        <div className="vsl-card flex flex-col gap-1 p-4">
          <span className="text-sm font-semibold text-vsl-text">Vorsel Doror Agent 1.7B (Q4_K_M)</span>
          <span className="text-xs text-vsl-muted">Supports HTTP Range Pause/Resume &amp; automatic SHA-256 verification.</span>
        </div>
      )}
      <div className="flex flex-wrap items-center gap-2">
        <button
          type="button"
          className="vsl-btn-primary inline-flex items-center gap-2 px-4 py-2 text-sm disabled:opacity-50"
          disabled={startDisabled}
          aria-busy={downloading}
          onClick={onStart}
        >
          {downloading ? <BusySpinner className="size-4" /> : <Download aria-hidden className="size-4" />} Start / Resume
        </button>
        <DownloadControls
          labels={{ pause: "Pause download", resume: "Resume paused stream", cancel: "Cancel download" }}
          onPause={onPause}
          onResume={onResume}
          onCancel={onCancel}
        />
      </div>
      {progress && <DownloadProgress event={progress} label="Vorsel Doror Agent 1.7B" variant="setup" />}
    </div>
  );
}

interface VerifyStepProps {
  digest: string | undefined;
  disabled: boolean;
  verifying: boolean;
  onVerify: () => void;
}

export function VerifyStep({ digest, disabled, verifying, onVerify }: VerifyStepProps) {
  return (
    <div className="flex flex-col gap-4">
      <Heading>Cryptographic SHA-256 Verification</Heading>
      <p className="text-sm text-vsl-muted">
        Verify exact model bytes before launching built-in inference. Mismatched checksums fail closed automatically.
      </p>
      <div className="vsl-card flex flex-col gap-3 p-4">
        <span className="text-sm font-semibold text-vsl-text">Vorsel Doror Agent 1.7B GGUF</span>
        <span className="font-mono text-[11px] break-all text-vsl-muted">Expected: {agentExpectedSha256}</span>
        {digest && <span className="font-mono text-[11px] break-all text-vsl-accent-text">Verified: {digest}</span>}
        <button
          type="button"
          className="vsl-btn-primary inline-flex w-fit items-center gap-2 px-4 py-2 text-sm disabled:opacity-50"
          disabled={disabled}
          aria-busy={verifying}
          onClick={onVerify}
        >
          {verifying && <BusySpinner className="size-4" />}
          {verifying ? "Verifying…" : "Verify SHA-256"}
        </button>
        {verifying && (
          <span role="status" className="text-xs text-vsl-muted">
            Hashing the model file; large files take a while.
          </span>
        )}
      </div>
    </div>
  );
}

interface EngineStepProps {
  engineStatus: EngineStatusReport;
  disabled: boolean;
  starting: boolean;
  onStart: () => void;
}

export function EngineHealthStep({ engineStatus, disabled, starting, onStart }: EngineStepProps) {
  const agent = engineStatus.agent_slot;
  const guard = engineStatus.dovoz_slot;
  const guardDetail = guard
    ? guard.backend
    : engineStatus.mlx_dovoz_available
      ? "MLX Adapter Ready on Demand"
      : "Needs Doror 4B GGUF or Optional Ollama";
  return (
    <div className="flex flex-col gap-4">
      <Heading
        action={
          <button
            type="button"
            className="vsl-btn-primary inline-flex items-center gap-2 px-3 py-1.5 text-xs disabled:opacity-50"
            disabled={disabled}
            aria-busy={starting}
            onClick={onStart}
          >
            {starting ? <BusySpinner /> : <ShieldCheck aria-hidden className="size-3.5" />}{" "}
            {starting ? "Starting Runtimes…" : "Start & Verify Runtimes"}
          </button>
        }
      >
        Built-In Inference &amp; Doror Health Check
      </Heading>
      <div className="grid gap-3 sm:grid-cols-2">
        <div className="vsl-card flex flex-col gap-1.5 p-4" aria-label="Agent slot" role="group">
          <span className="font-mono text-[11px] text-vsl-accent-text">AGENT 1.7B SLOT (LLAMA.CPP)</span>
          <span className="text-sm font-semibold text-vsl-text">
            {agent?.healthy ? `Healthy (${agent.backend})` : "Standby / Ready to Load"}
          </span>
          <span className="text-xs text-vsl-muted">
            Binary: {engineStatus.llama_server_available ? "Detected" : "Missing"}
          </span>
        </div>
        <div className="vsl-card flex flex-col gap-1.5 p-4" aria-label="Guard slot" role="group">
          <span className="font-mono text-[11px] text-vsl-info">DOVOZ 4B PROTECTION</span>
          <span
            className={`text-sm font-semibold ${engineStatus.dovoz_protection_active ? "text-vsl-accent-text" : "text-vsl-warning"}`}
          >
            {engineStatus.dovoz_protection_active ? "Protection Active" : "Standby / Degraded"}
          </span>
          <span className="text-xs text-vsl-muted">{guardDetail}</span>
        </div>
      </div>
    </div>
  );
}

export function SafetyPledgeStep({ pledge, onPledge }: { pledge: boolean; onPledge: (ticked: boolean) => void }) {
  return (
    <div className="flex flex-col gap-4">
      <Heading>Execution &amp; Privacy Safety Boundaries</Heading>
      <div className="vsl-card flex flex-col gap-3 p-4">
        <span className="inline-flex items-center gap-2 text-sm font-semibold text-vsl-text">
          <Shield aria-hidden className="size-4 text-vsl-accent-text" /> Deterministic Guardrails Active
        </span>
        <ul className="flex list-disc flex-col gap-1.5 pl-5 text-sm text-vsl-muted">
          <li>
            Autonomous tool execution is strictly disabled (<code className={code}>executed: false</code> proposals only).
          </li>
          <li>Local-only privacy mode blocks cloud routing even if external consent text appears.</li>
          <li>
            Vorsel Doror Agent 1.7B (63/100 regression checks; 5/15 qualitative review) cannot override Vorsel Doror 4B
            verdicts or invent approval tokens.
          </li>
          <li>If Doror 4B is unreachable or returns malformed output, dispatch fails closed.</li>
        </ul>
      </div>
      <label className="inline-flex items-center gap-2 text-sm text-vsl-text">
        <input
          type="checkbox"
          className="size-4 accent-vsl-accent"
          checked={pledge}
          onChange={(event) => onPledge(event.target.checked)}
        />
        I confirm fail-closed safety policies and local execution boundaries.
      </label>
    </div>
  );
}

export function LaunchStep() {
  return (
    <div className="flex flex-col items-center gap-4 py-8 text-center">
      <div className="flex size-12 items-center justify-center rounded-xl bg-vsl-accent text-vsl-accent-ink">
        <CircleCheck aria-hidden className="size-6" />
      </div>
      <h2 className="text-xl font-semibold text-vsl-text">Vorsel Doror Is Configured</h2>
      <p className="max-w-[520px] text-sm text-vsl-muted">
        Launch Vorsel Assistant for private local chat guarded by Vorsel Doror 4B, or inspect real-time logs, model
        weights, and Codex audit metrics anytime.
      </p>
    </div>
  );
}
