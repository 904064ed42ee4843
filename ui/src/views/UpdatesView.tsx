import { CircleCheck, CloudDownload, Lock, RefreshCw, ShieldAlert, ShieldCheck, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { bridge, type AppSettings, type ChannelApplyResult, type ChannelUpdateStatus, type UpdateCheckReport } from "../bridge";
import { BusySpinner, WarningBox } from "../components/Messages";
import { errorText } from "../lib/errorText";
import { useMounted } from "../lib/useMounted";
import type { Refresh, SaveSettings } from "../lib/callbacks";

export interface UpdatesViewProps {
  settings: AppSettings;
  onSaveSettings: SaveSettings;
  // Reads the stored settings again: an apply records channel sequences
  // behind the interface's back, and the next save must not undo that.
  onReloadSettings: Refresh;
}

// The same value as the stored default of update_manifest_url.
export const defaultManifestUrl = "https://releases.vorsel.ai/releases/vorsel-dovoz/manifest.json";

function storedEndpoint(settings: AppSettings): string {
  const stored = settings.update_manifest_url;
  return stored == null || stored.trim() === "" ? defaultManifestUrl : stored;
}

function ChannelChip({ status }: { status: ChannelUpdateStatus }) {
  const tone = status.downgrade_blocked
    ? "border-vsl-threat/40 bg-vsl-threat/10 text-vsl-threat"
    : status.update_available
      ? "border-vsl-accent-text/35 bg-vsl-accent/10 text-vsl-accent-text"
      : "border-vsl-border bg-vsl-bg-elevated text-vsl-muted";
  const Icon = status.downgrade_blocked ? ShieldAlert : CircleCheck;
  return (
    <span className={`inline-flex items-center gap-1 rounded-md border px-1.5 py-0.5 font-mono text-[10px] ${tone}`}>
      <Icon aria-hidden className="size-3" /> {status.verification_status}
    </span>
  );
}

export function UpdatesView({ settings, onSaveSettings, onReloadSettings }: UpdatesViewProps) {
  const [report, setReport] = useState<UpdateCheckReport | null>(null);
  const [endpoint, setEndpoint] = useState(() => storedEndpoint(settings));
  const [publicKey, setPublicKey] = useState(settings.updater_pubkey ?? "");
  // Checks may overlap (a save that changes the stored URL starts another).
  const [checks, setChecks] = useState(1);
  const checking = checks > 0;
  const [applying, setApplying] = useState<string | null>(null);
  const [results, setResults] = useState<Record<string, ChannelApplyResult>>({});
  const [error, setError] = useState<string | null>(null);
  const isMounted = useMounted();

  const check = useCallback(async (url: string) => {
    const next = await bridge.checkAllUpdates(url);
    if (isMounted()) setReport(next);
  }, [isMounted]);

  // Runs work as one check: counted while it runs, its failure shown.
  const asCheck = useCallback(async (work: () => Promise<void>, alreadyCounted = false) => {
    if (!alreadyCounted) setChecks((count) => count + 1);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setChecks((count) => count - 1);
    }
  }, []);

  const storedUrl = storedEndpoint(settings);
  const firstCheck = useRef(true);
  useEffect(() => {
    setEndpoint(storedUrl);
    // The first check is counted from the start, so the view opens "checking".
    void asCheck(() => check(storedUrl), firstCheck.current);
    firstCheck.current = false;
  }, [storedUrl, asCheck, check]);

  const saveEndpoint = () => onSaveSettings({ update_manifest_url: endpoint, updater_pubkey: publicKey });

  const checkNow = () =>
    asCheck(async () => {
      await saveEndpoint();
      await check(endpoint);
    });

  const apply = async (channel: string) => {
    setApplying(channel);
    setError(null);
    try {
      await saveEndpoint();
      const result = await bridge.applyChannelUpdate(channel, endpoint, true);
      if (isMounted()) setResults((known) => ({ ...known, [channel]: result }));
      await onReloadSettings();
      if (isMounted()) await check(endpoint);
    } catch (failure) {
      if (isMounted()) setError(errorText(failure));
    } finally {
      if (isMounted()) setApplying(null);
    }
  };

  const shownError = error ?? report?.error ?? null;

  return (
    <section className="mx-auto flex w-full max-w-[64rem] flex-col gap-6 p-6 sm:p-8">
      <header className="flex flex-col gap-4 sm:flex-row sm:items-start sm:justify-between">
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <h1 className="text-xl font-semibold text-vsl-text">Updates &amp; Release Channels</h1>
          <p className="text-sm text-vsl-muted">
            Verified multi-channel updates for app shell, Vorsel Doror 4B, Agent 1.7B, and safety policies.
          </p>
        </div>
        <button
          type="button"
          className="vsl-btn-primary inline-flex shrink-0 items-center gap-2 px-3 py-2 text-sm disabled:opacity-50"
          disabled={checking}
          aria-busy={checking}
          onClick={() => void checkNow()}
        >
          <RefreshCw aria-hidden className={`size-4 ${checking ? "animate-spin" : ""}`} /> Check Updates
        </button>
      </header>

      <div className="vsl-bento flex flex-col gap-4 p-5">
        <div className="grid gap-4 sm:grid-cols-2">
          <label className="flex flex-col gap-1.5">
            <span className="text-xs font-medium text-vsl-muted">Update Manifest Endpoint (HTTPS)</span>
            <input
              type="text"
              inputMode="url"
              spellCheck={false}
              autoComplete="off"
              className="vsl-input px-3 py-2 font-mono text-xs"
              value={endpoint}
              onChange={(event) => setEndpoint(event.target.value)}
            />
          </label>
          <label className="flex flex-col gap-1.5">
            <span className="text-xs font-medium text-vsl-muted">
              Update Public Signing Key (Ed25519, hexadecimal; the public key only, never a private key)
            </span>
            <input
              type="text"
              spellCheck={false}
              autoComplete="off"
              className="vsl-input px-3 py-2 font-mono text-xs"
              placeholder="64 hexadecimal characters of the Ed25519 public key"
              value={publicKey}
              onChange={(event) => setPublicKey(event.target.value)}
            />
          </label>
        </div>
        <div className="flex flex-col gap-1 text-[11px] text-vsl-muted">
          <span className="inline-flex items-center gap-1.5">
            <Lock aria-hidden className="size-3 text-vsl-accent-text" /> Downgrade Protection Active (Monotonic SemVer +
            Sequence Doror)
          </span>
          {report?.updater_pubkey_configured ? (
            <span className="inline-flex items-center gap-1.5">
              <ShieldCheck aria-hidden className="size-3 text-vsl-accent-text" /> Public verification key configured
            </span>
          ) : (
            <span className="inline-flex items-center gap-1.5">
              <TriangleAlert aria-hidden className="size-3 text-vsl-warning" /> Unsigned update manifest mode until public
              verification key is configured
            </span>
          )}
        </div>
      </div>

      {shownError && <WarningBox>{shownError}</WarningBox>}

      {checking && !report ? (
        <div className="vsl-bento flex items-center gap-2 p-5 text-sm text-vsl-muted" role="status">
          <BusySpinner className="size-4" /> Checking signed release channels and local baseline versions...
        </div>
      ) : (
        <div className="grid gap-4 sm:grid-cols-2">
          {(report?.channels ?? []).map((status) => {
            const result = results[status.channel];
            const thisOne = applying === status.channel;
            return (
              <section key={status.channel} aria-label={`Channel ${status.channel}`} className="vsl-bento flex flex-col gap-3 p-5">
                <div className="flex items-center justify-between gap-3">
                  <h2 className="text-sm font-semibold text-vsl-text">
                    Channel: <span className="capitalize">{status.channel}</span>
                  </h2>
                  <ChannelChip status={status} />
                </div>
                <p className="font-mono text-[11px] text-vsl-muted">
                  Installed: {status.current_version} (seq {status.current_sequence})
                  {status.latest_version != null && ` • Remote: ${status.latest_version} (seq ${status.latest_sequence})`}
                </p>
                <p className="text-xs text-vsl-text">{status.message}</p>
                {status.release_notes.length > 0 && (
                  <ul className="flex list-disc flex-col gap-1 pl-5 text-xs text-vsl-muted">
                    {status.release_notes.map((note, index) => (
                      <li key={index}>{note}</li>
                    ))}
                  </ul>
                )}
                {status.update_available && status.download_url && (
                  <div className="flex flex-wrap items-center justify-between gap-3 border-t border-vsl-border pt-3">
                    <button
                      type="button"
                      className="vsl-btn-primary inline-flex items-center gap-2 px-3 py-1.5 text-xs disabled:opacity-50"
                      disabled={applying !== null}
                      aria-busy={thisOne}
                      onClick={() => void apply(status.channel)}
                    >
                      {thisOne ? <BusySpinner /> : <CloudDownload aria-hidden className="size-3.5" />}
                      {thisOne
                        ? "Downloading & Verifying..."
                        : status.channel === "app"
                          ? "Download & Open Installer"
                          : "Download & Apply Update"}
                    </button>
                    <span className="font-mono text-[10px] text-vsl-muted">
                      {/* Without a public key nothing checked the signature, so it is not claimed. */}
                      SHA-256{status.signature_present && report?.updater_pubkey_configured ? " + Signature" : ""} Verified
                    </span>
                  </div>
                )}
                {result && (
                  <div
                    role="status"
                    className="flex flex-col gap-1 rounded-lg border border-vsl-accent-text/35 bg-vsl-accent/10 px-3 py-2 text-xs text-vsl-accent-text"
                  >
                    <span>{result.message}</span>
                    <span className="font-mono text-[11px] break-all">SHA-256: {result.sha256}</span>
                  </div>
                )}
              </section>
            );
          })}
        </div>
      )}
    </section>
  );
}
