import { Activity, CircleCheck, RefreshCw, ShieldAlert, ShieldQuestion, Trash2, type LucideIcon } from "lucide-react";
import { useState } from "react";
import { bridge, type SecurityActivityEntry } from "../bridge";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { BusySpinner, ErrorBox } from "../components/Messages";
import { errorText } from "../lib/errorText";
import type { Refresh } from "../lib/callbacks";

export interface ActivityLogsViewProps {
  logs: SecurityActivityEntry[];
  // The last chain check, or null when a read failed since: not known until verified again.
  chainValid: boolean | null;
  onRefreshLogs: Refresh;
}

const stages = ["all", "ingress", "response_inspection", "playground_inspect"];

type Running = "refresh" | "clear" | null;

const chainChips: Record<"verified" | "broken" | "unknown", { icon: LucideIcon; label: string; tone: string }> = {
  verified: { icon: CircleCheck, label: "Chain Verified", tone: "border-vsl-accent-text/40 bg-vsl-accent/10 text-vsl-accent-text" },
  broken: { icon: ShieldAlert, label: "Chain Broken", tone: "border-vsl-threat/40 bg-vsl-threat/10 text-vsl-threat" },
  unknown: { icon: ShieldQuestion, label: "Chain Unknown", tone: "border-vsl-warning/40 bg-vsl-warning/10 text-vsl-warning" },
};

function actionTone(action: string): string {
  if (action === "BLOCK") return "border-vsl-threat/40 bg-vsl-threat/10 text-vsl-threat";
  if (action.includes("APPROVAL")) return "border-vsl-warning/40 bg-vsl-warning/10 text-vsl-warning";
  return "border-vsl-accent-text/40 bg-vsl-accent/10 text-vsl-accent-text";
}

interface HeaderButtonProps {
  icon: LucideIcon;
  label: string;
  tone?: string;
  running: boolean;
  disabled: boolean;
  onClick: () => void;
}

// A secondary button whose icon turns into a spinner while its action runs.
function HeaderButton({ icon: Icon, label, tone = "", running, disabled, onClick }: HeaderButtonProps) {
  return (
    <button
      type="button"
      className={`vsl-btn-secondary inline-flex items-center gap-1.5 px-3 py-1.5 text-xs disabled:opacity-50 ${tone}`}
      disabled={disabled}
      aria-busy={running}
      onClick={onClick}
    >
      {running ? <BusySpinner /> : <Icon aria-hidden className="size-3.5" />} {label}
    </button>
  );
}

export function ActivityLogsView({ logs, chainValid, onRefreshLogs }: ActivityLogsViewProps) {
  const [filter, setFilter] = useState("all");
  const [running, setRunning] = useState<Running>(null);
  const [confirmingClear, setConfirmingClear] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busy = running !== null;

  const rows = filter === "all" ? logs : logs.filter((entry) => entry.stage === filter);
  const chain = chainChips[chainValid === null ? "unknown" : chainValid ? "verified" : "broken"];

  const refresh = async () => {
    setRunning("refresh");
    setError(null);
    try {
      await onRefreshLogs();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRunning(null);
    }
  };

  const clear = async () => {
    setRunning("clear");
    setError(null);
    let failed: string | null = null;
    try {
      await bridge.clearActivityLogs();
    } catch (failure) {
      failed = errorText(failure);
    }
    // Re-read even after a failed clear: the core may have emptied the log in
    // memory without writing it, and the table must show what it holds now.
    try {
      await onRefreshLogs();
    } catch (failure) {
      failed ??= errorText(failure);
    }
    setError(failed);
    setRunning(null);
    setConfirmingClear(false);
  };

  const ChainIcon = chain.icon;
  return (
    <div className="mx-auto flex w-full max-w-[1152px] flex-col gap-6 p-6 sm:p-8">
      <header className="flex flex-col gap-4 sm:flex-row sm:items-start sm:justify-between">
        <div className="min-w-0">
          <h1 className="text-2xl font-semibold tracking-tight text-vsl-text">Security Activity Logs</h1>
          <p className="text-xs text-vsl-muted">
            SHA-256 hash-chained local audit trail. Raw secrets and unredacted prompts stay protected by privacy defaults.
          </p>
        </div>
        <div className="flex shrink-0 flex-wrap items-center gap-2">
          <span
            className={`inline-flex items-center gap-1.5 rounded-full border px-2.5 py-1 font-mono text-xs ${chain.tone}`}
          >
            <ChainIcon aria-hidden className="size-3.5" /> {chain.label}
          </span>
          <HeaderButton
            icon={RefreshCw}
            label="Verify & Refresh"
            running={running === "refresh"}
            disabled={busy}
            onClick={() => void refresh()}
          />
          <HeaderButton
            icon={Trash2}
            label="Clear"
            tone="text-vsl-threat"
            running={running === "clear"}
            disabled={busy}
            onClick={() => setConfirmingClear(true)}
          />
        </div>
      </header>

      {error !== null && <ErrorBox>{error}</ErrorBox>}

      <div role="group" aria-label="Filter by stage" className="flex flex-wrap gap-2">
        {stages.map((stage) => {
          const chosen = stage === filter;
          return (
            <button
              key={stage}
              type="button"
              aria-pressed={chosen}
              onClick={() => setFilter(stage)}
              className={`rounded-full border px-3 py-1 font-mono text-xs ${
                chosen
                  ? "border-vsl-accent-text bg-vsl-accent/15 text-vsl-accent-text"
                  : "border-vsl-border text-vsl-muted hover:text-vsl-text"
              }`}
            >
              {stage}
            </button>
          );
        })}
      </div>

      <div className="vsl-bento overflow-hidden">
        {rows.length === 0 ? (
          <div className="flex flex-col items-center gap-2 p-10 text-center text-xs text-vsl-muted">
            <Activity aria-hidden className="size-5" />
            No inspection activity recorded yet.
          </div>
        ) : (
          // Focusable, so the keyboard can scroll the table when it is wider than the window.
          <div role="region" aria-label="Activity log entries" tabIndex={0} className="vsl-scroll overflow-x-auto">
            <table className="w-full text-left text-xs">
              <thead className="border-b border-vsl-border text-vsl-muted">
                <tr>
                  {["Seq", "Stage", "Action", "Model", "Latency", "Summary / Hash"].map((heading) => (
                    <th key={heading} scope="col" className="px-4 py-2.5 font-medium">
                      {heading}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {rows.map((entry) => (
                  <tr key={entry.id} className="border-b border-vsl-border/50 text-vsl-text last:border-b-0">
                    <td className="px-4 py-2.5 font-mono">#{entry.seq}</td>
                    <td className="px-4 py-2.5 font-mono">{entry.stage}</td>
                    <td className="px-4 py-2.5">
                      <span
                        className={`inline-flex rounded-full border px-2 py-0.5 font-mono text-[10px] whitespace-nowrap ${actionTone(entry.final_action)}`}
                      >
                        {entry.final_action}
                      </span>
                    </td>
                    <td className="px-4 py-2.5 font-mono">{entry.security_model}</td>
                    <td className="px-4 py-2.5 font-mono whitespace-nowrap">{entry.latency_ms}ms</td>
                    <td className="px-4 py-2.5">
                      <div className="max-w-[320px] truncate" title={entry.summary_preview}>
                        {entry.summary_preview}
                      </div>
                      <div className="font-mono text-[10px] text-vsl-dim">{entry.entry_hash.slice(0, 16)}…</div>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>

      {confirmingClear && (
        <ConfirmDialog
          title="Clear Activity Logs?"
          message="This permanently deletes every entry of the hash-chained audit trail on this machine. It cannot be undone."
          confirmLabel="Clear Logs"
          busy={running === "clear"}
          onCancel={() => setConfirmingClear(false)}
          onConfirm={() => void clear()}
        />
      )}
    </div>
  );
}
