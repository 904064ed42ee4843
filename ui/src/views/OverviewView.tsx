import {
  Activity,
  ArrowRight,
  CircleCheck,
  Cpu,
  KeyRound,
  Lock,
  MessageSquare,
  Shield,
  ShieldAlert,
  ShieldCheck,
  UserCheck,
  type LucideIcon,
} from "lucide-react";
import type { ReactNode } from "react";
import type {
  AppIdentity,
  AppSettings,
  AuthStatusReport,
  BenchmarkReport,
  CredentialStatus,
  EngineStatusReport,
  SecurityActivityEntry,
} from "../bridge";
import { ToneChip } from "../components/ToneChip";
import type { Navigate } from "../lib/callbacks";
import type { ViewId } from "../lib/viewIds";

export interface OverviewViewProps {
  identity: AppIdentity;
  settings: AppSettings;
  engineStatus: EngineStatusReport;
  authStatus: AuthStatusReport;
  credentials: CredentialStatus[];
  logs: SecurityActivityEntry[];
  chainValid: boolean;
  benchmarks: BenchmarkReport | null;
  onNavigate: Navigate;
}

function actionTone(action: string): string {
  if (action === "BLOCK") return "text-vsl-threat";
  if (action === "ALLOW") return "text-vsl-accent-text";
  return "text-vsl-warning";
}

function Card({ className, children }: { className: string; children: ReactNode }) {
  return <section className={`vsl-bento flex flex-col gap-3 p-5 ${className}`}>{children}</section>;
}

function Caption({ children }: { children: ReactNode }) {
  return <p className="font-mono text-[10px] tracking-wider text-vsl-dim uppercase">{children}</p>;
}

function GoButton({ to, onNavigate, children }: { to: ViewId; onNavigate: Navigate; children: ReactNode }) {
  return (
    <button type="button" onClick={() => onNavigate(to)} className="vsl-btn-secondary mt-auto w-full px-3 py-2 text-xs">
      {children}
    </button>
  );
}

function Tile({ icon: Icon, tone, title, text }: { icon: LucideIcon; tone: string; title: string; text: string }) {
  return (
    <div className="vsl-card flex gap-3 p-3">
      <Icon aria-hidden className={`mt-0.5 size-4 shrink-0 ${tone}`} />
      <div className="flex min-w-0 flex-col gap-0.5">
        <p className="text-xs font-semibold text-vsl-text">{title}</p>
        <p className="text-[11px] text-vsl-muted">{text}</p>
      </div>
    </div>
  );
}

export function OverviewView({
  identity,
  settings,
  engineStatus,
  authStatus,
  credentials,
  logs,
  chainValid,
  onNavigate,
}: OverviewViewProps) {
  const active = engineStatus.dovoz_protection_active;
  const standby = !active && engineStatus.mlx_dovoz_available;
  const configuredKeys = credentials.filter((status) => status.configured).length;
  const blocks = logs.filter((entry) => entry.final_action === "BLOCK").length;
  const recent = logs.slice(0, 2);
  const session = authStatus.session;
  const agent = engineStatus.agent_slot;
  const runtime = agent?.healthy
    ? agent.backend
    : engineStatus.llama_server_available
      ? "llama.cpp Standby"
      : "Binary Missing";
  const guardName =
    settings.active_security_model === identity.default_security_model ? "Vorsel Doror 4B" : settings.active_security_model;

  return (
    <div className="mx-auto flex w-full max-w-[72rem] flex-col gap-6 p-6">
      <header className="flex flex-wrap items-start justify-between gap-4">
        <div className="flex flex-col gap-1">
          <div className="flex flex-wrap items-center gap-2">
            <h1 className="text-xl font-semibold text-vsl-text">Vorsel Doror Overview</h1>
            <ToneChip tone="neutral">
              {identity.release_stage} · v{identity.version}
            </ToneChip>
          </div>
          <p className="text-sm text-vsl-muted">{identity.tagline}</p>
        </div>
        <div className="flex flex-wrap gap-2">
          <button
            type="button"
            onClick={() => onNavigate("playground")}
            className="vsl-btn-secondary inline-flex items-center gap-2 px-3 py-2 text-xs"
          >
            <Shield aria-hidden className="size-4" /> Run Security Check
          </button>
          <button
            type="button"
            onClick={() => onNavigate("chat")}
            className="vsl-btn-primary inline-flex items-center gap-2 px-3 py-2 text-xs"
          >
            <MessageSquare aria-hidden className="size-4" /> Open Vorsel Assistant <ArrowRight aria-hidden className="size-4" />
          </button>
        </div>
      </header>

      <div className="grid gap-4 md:grid-cols-12">
        <Card className="md:col-span-4">
          <Caption>Security Enforcement</Caption>
          <p className="text-base font-semibold text-vsl-text">{guardName}</p>
          <div>
            {active ? (
              <ToneChip tone="accent" icon={ShieldCheck}>
                Protection Active
              </ToneChip>
            ) : standby ? (
              <ToneChip tone="info" icon={Shield}>
                Standby Ready
              </ToneChip>
            ) : (
              <ToneChip tone="threat" icon={ShieldAlert}>
                Doror Unavailable
              </ToneChip>
            )}
          </div>
          <p className="text-xs text-vsl-muted">
            {active
              ? "Deterministic fail-closed policy active across ingress, tool proposals, and responses."
              : standby
                ? "Sidecar armed on-demand with deterministic PII & fail-closed checks."
                : engineStatus.dovoz_degraded_reason || "Start or repair Doror runtime in Models."}
          </p>
          <GoButton to="playground" onNavigate={onNavigate}>
            Security Inspector →
          </GoButton>
        </Card>

        <Card className="md:col-span-4">
          <Caption>Local Assistant Engine</Caption>
          <p className="flex items-center gap-2 text-base font-semibold text-vsl-text">
            <Cpu aria-hidden className="size-4 text-vsl-accent-text" /> Agent 1.7B
          </p>
          <p className="text-xs text-vsl-muted">Runtime: {runtime}</p>
          <p className="text-xs text-vsl-muted">Execution: Proposals Only (Verified Safeties)</p>
          <GoButton to="models" onNavigate={onNavigate}>
            Manage Runtimes &amp; Models →
          </GoButton>
        </Card>

        <Card className="md:col-span-4">
          <Caption>Account &amp; Keyring Vault</Caption>
          <p className="flex min-w-0 items-center gap-2 text-base font-semibold text-vsl-text">
            <UserCheck aria-hidden className="size-4 shrink-0 text-vsl-accent-text" />
            <span className="truncate">{session?.display_name || session?.email || "Authenticated"}</span>
          </p>
          <p className="truncate text-xs text-vsl-muted">{session?.email ?? ""}</p>
          <p className="text-xs text-vsl-muted">{configuredKeys} Keyring BYOK keys · Zero telemetry</p>
          <GoButton to="settings" onNavigate={onNavigate}>
            Account &amp; Preferences →
          </GoButton>
        </Card>

        <Card className="md:col-span-7">
          <div className="flex items-center justify-between gap-2">
            <h2 className="text-sm font-semibold text-vsl-text">Active Protection Posture</h2>
            <button
              type="button"
              onClick={() => onNavigate("benchmarks")}
              className="text-xs font-medium text-vsl-accent-text hover:underline"
            >
              Verification Metrics →
            </button>
          </div>
          <div className="grid gap-3 sm:grid-cols-2">
            <Tile
              icon={Lock}
              tone="text-vsl-accent-text"
              title="Network Sovereignty"
              text={
                settings.local_only_privacy_mode === false
                  ? "BYOK cloud routing permitted under Doror inspection"
                  : "Local-Only Mode enforced — external LLM APIs locked"
              }
            />
            <Tile
              icon={ShieldCheck}
              tone="text-vsl-accent-text"
              title="Deterministic PII & Secrets"
              text="Zero-width NFKC normalization · Aadhaar · PAN · API keys"
            />
            <Tile
              icon={KeyRound}
              tone="text-vsl-info"
              title="Action Containment"
              text="Autonomous tool calls disabled — operator sign-off required"
            />
            <Tile
              icon={CircleCheck}
              tone="text-vsl-accent-text"
              title="Telemetry Invariant"
              text="Zero analytics or crash tracking transmitted off-device"
            />
          </div>
        </Card>

        <Card className="md:col-span-5">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <h2 className="flex items-center gap-2 text-sm font-semibold text-vsl-text">
              <Activity aria-hidden className="size-4" /> Tamper-Evident Audit Ledger
            </h2>
            <ToneChip tone={chainValid ? "accent" : "threat"} icon={Lock} mono>
              {chainValid ? "Chain Verified" : "Tamper Detected"}
            </ToneChip>
          </div>
          <p className="text-xs text-vsl-muted">
            {logs.length} local inspections recorded • {blocks} fail-closed blocks
          </p>
          {recent.length === 0 ? (
            <p className="text-xs text-vsl-dim">
              Ledger initialized and verified. Start a conversation or inspect text to append entries.
            </p>
          ) : (
            <ul aria-label="Latest activity" className="flex flex-col gap-1.5">
              {recent.map((entry) => (
                <li
                  key={entry.id}
                  className="flex items-center justify-between gap-3 rounded-lg bg-vsl-surface-raised px-3 py-2 text-xs"
                >
                  <span className="truncate font-mono text-vsl-muted">
                    #{entry.seq} • {entry.stage}
                  </span>
                  <span className={`shrink-0 font-mono font-semibold ${actionTone(entry.final_action)}`}>
                    {entry.final_action}
                  </span>
                </li>
              ))}
            </ul>
          )}
          <GoButton to="logs" onNavigate={onNavigate}>
            Inspect Activity Logs →
          </GoButton>
        </Card>
      </div>
    </div>
  );
}
