import { ArrowLeft, ArrowRight } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import {
  bridge,
  type AppSettings,
  type AuthStatusReport,
  type EngineStatusReport,
  type ModelArtifactSpec,
  type SystemReadinessReport,
} from "../bridge";
import { BusySpinner, ErrorBox } from "../components/Messages";
import { useDraft, useDraftStore } from "../lib/drafts";
import { agentModelId, guardModelId } from "../lib/modelIds";
import { runningDownload, trackDownload } from "../lib/runningDownloads";
import { useActions } from "../lib/useActions";
import { useDownloadEvents } from "../lib/useDownloadEvents";
import { useLatest } from "../lib/useLatest";
import type { Refresh } from "../lib/callbacks";
import {
  AccountStep,
  ConfirmSetupStep,
  DetectModelsStep,
  DownloadStep,
  EngineHealthStep,
  LaunchStep,
  SafetyPledgeStep,
  stepNames,
  SystemCheckStep,
  VerifyStep,
  WelcomeStep,
} from "./wizard/WizardSteps";

export interface SetupWizardProps {
  settings: AppSettings;
  authStatus: AuthStatusReport;
  engineStatus: EngineStatusReport;
  onRefreshAuth: Refresh;
  onRefreshEngine: Refresh;
  // Saves the fields the wizard sets, closes it and opens the chat; rejects
  // with the core's text.
  onComplete: (changes: Partial<AppSettings>) => Promise<void>;
  // Marks setup completed and closes the wizard; rejects with the core's text.
  onSkip: () => Promise<void>;
}

type Action = "scan" | "download" | "verify" | "runtimes" | "finish" | "skip";

interface UrlDraft {
  text: string;
  // The stored URL when the text was typed.
  base: string;
}

const lastStep = stepNames.length - 1;

export function SetupWizard({
  settings,
  authStatus,
  engineStatus,
  onRefreshAuth,
  onRefreshEngine,
  onComplete,
  onSkip,
}: SetupWizardProps) {
  // What the wizard holds is kept as drafts of this account: leaving the
  // wizard and opening it again picks up where the user left.
  const drafts = useDraftStore();
  const draftKey = (name: string) => `wizard.${authStatus.session?.uid ?? ""}.${name}`;
  const [step, setStep] = useDraft(draftKey("step"), 0);
  const [token, setToken] = useDraft(draftKey("token"), "");
  const [pledge, setPledge] = useDraft(draftKey("pledge"), true);

  // The URL draft remembers the stored URL it was typed over. Once the stored
  // one has changed elsewhere (the Models view, an update) the draft is stale:
  // the stored URL shows, and finishing saves that.
  const storedUrl = settings.agent_1_7b_download_url ?? "";
  const urlKey = draftKey("url");
  const [urlDraft, setUrlDraft] = useDraft<UrlDraft | null>(urlKey, null);
  const urlDraftStale = urlDraft !== null && urlDraft.base !== storedUrl;
  const url = urlDraft !== null && !urlDraftStale ? urlDraft.text : storedUrl;
  const setUrl = (text: string) => setUrlDraft({ text, base: storedUrl });
  useEffect(() => {
    if (urlDraftStale) drafts.delete(urlKey);
  }, [drafts, urlDraftStale, urlKey]);

  // A digest says what the file held when it was hashed; the next run of the
  // wizard hashes again rather than show an older answer.
  const [digests, setDigests] = useState<Record<string, string>>({});
  const [readiness, setReadiness] = useState<SystemReadinessReport | null>(null);
  const [models, setModels] = useState<ModelArtifactSpec[]>([]);
  const { progress, adopt } = useDownloadEvents();
  const { running, isRunning, error, run, attempt, isMounted } = useActions<Action>();
  // Skipping closes the wizard; it holds nothing else back.
  const busy = [...running].some((action) => action !== "skip");

  // The pill row scrolls sideways; keep the current step's pill in sight.
  const pills = useRef<HTMLElement>(null);
  useEffect(() => {
    pills.current?.querySelector<HTMLElement>('[aria-current="step"]')?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [step]);

  // A scan that hashes answers after a later one that does not; only the
  // latest scan's answer, or error, shows.
  const nextScan = useLatest();
  const scanWork = useCallback(async (verify: boolean) => {
    // A download or verification that ends after the wizard was left needs no re-read.
    if (!isMounted()) return;
    const isLatest = nextScan();
    try {
      const [report, list] = await Promise.all([bridge.getSystemReadiness(), bridge.listModelArtifacts(verify)]);
      if (!isLatest()) return;
      setReadiness(report);
      setModels(list ?? []);
    } catch (failure) {
      if (isLatest()) throw failure;
    }
  }, [isMounted, nextScan]);
  const scan = useCallback(
    (verify: boolean) => run("scan", () => scanWork(verify), { paintFirst: verify }),
    [run, scanWork],
  );

  // A download started before the wizard was left keeps it busy until it
  // ends; the core's download states show how far it got meanwhile.
  useEffect(() => {
    const pending = runningDownload(agentModelId);
    if (pending)
      void run("download", async () => {
        await pending;
        await scanWork(true);
      });
    void scan(false);
    bridge.getDownloadStates().then(
      (states) => adopt(states, false),
      () => {},
    );
  }, [adopt, run, scan, scanWork]);

  const agent = models.find((model) => model.model_id === agentModelId);
  const guard = models.find((model) => model.model_id === guardModelId);

  const download = () =>
    run("download", async () => {
      // The token goes to the keychain, and only from here.
      const trimmedToken = token.trim();
      if (trimmedToken !== "") await bridge.saveHfDownloadToken(trimmedToken);
      await trackDownload(agentModelId, bridge.startModelDownload(agentModelId, url === "" ? null : url));
      await scanWork(true);
    });

  const verify = () =>
    run(
      "verify",
      async () => {
        const digest = await bridge.verifyModelChecksum(agentModelId);
        setDigests((known) => ({ ...known, [agentModelId]: digest }));
        await scanWork(true);
      },
      { paintFirst: true },
    );

  const startRuntimes = () =>
    run("runtimes", async () => {
      if (agent?.local_path) await bridge.loadEngineModel("agent");
      if (engineStatus.mlx_dovoz_available || guard?.local_path) {
        try {
          await bridge.loadEngineModel("dovoz");
        } catch {
          // The guard's own health card shows what the engine status says.
        }
      }
      await onRefreshEngine();
    });

  const finish = () =>
    run("finish", async () => {
      await onComplete({ agent_1_7b_download_url: url, onboarding_completed: true });
      // Setup is done; a later run starts from the stored settings.
      for (const name of ["step", "url", "token", "pledge"]) drafts.delete(draftKey(name));
    });

  const body = (() => {
    switch (step) {
      case 0:
        return <WelcomeStep />;
      case 1:
        return <AccountStep authStatus={authStatus} onRefreshAuth={onRefreshAuth} />;
      case 2:
        return <SystemCheckStep readiness={readiness} scanning={isRunning("scan")} onScan={() => void scan(false)} />;
      case 3:
        return <DetectModelsStep models={models} scanning={isRunning("scan")} onScan={() => void scan(false)} />;
      case 4:
        return <ConfirmSetupStep url={url} token={token} onUrl={setUrl} onToken={setToken} />;
      case 5:
        return (
          <DownloadStep
            agent={agent}
            progress={progress[agentModelId]}
            startDisabled={busy || url.trim() === ""}
            downloading={isRunning("download")}
            onStart={() => void download()}
            onPause={() => void attempt(() => bridge.pauseModelDownload(agentModelId))}
            onResume={() => void attempt(() => bridge.resumeModelDownload(agentModelId))}
            onCancel={() => void attempt(() => bridge.cancelModelDownload(agentModelId))}
          />
        );
      case 6:
        return (
          <VerifyStep
            digest={digests[agentModelId]}
            disabled={busy || !agent?.local_path}
            verifying={isRunning("verify")}
            onVerify={() => void verify()}
          />
        );
      case 7:
        return (
          <EngineHealthStep
            engineStatus={engineStatus}
            disabled={busy}
            starting={isRunning("runtimes")}
            onStart={() => void startRuntimes()}
          />
        );
      case 8:
        return <SafetyPledgeStep pledge={pledge} onPledge={setPledge} />;
      default:
        return <LaunchStep />;
    }
  })();

  return (
    <div className="flex min-h-full items-start justify-center bg-vsl-bg p-4 sm:items-center sm:p-8">
      <div className="vsl-bento w-full max-w-[56rem] overflow-hidden">
        <header className="vsl-glass-bar flex items-center justify-between gap-4 px-5 py-4">
          <div className="flex min-w-0 items-center gap-3">
            <div className="flex size-8 shrink-0 items-center justify-center rounded-lg bg-vsl-accent text-sm font-bold text-[#09090b]">
              V
            </div>
            <div className="min-w-0">
              <h1 className="truncate text-sm font-semibold text-vsl-text">
                Vorsel Doror Setup — Step {step + 1} of 10
              </h1>
              <p className="truncate text-xs text-vsl-muted">{stepNames[step]} • Developer Preview</p>
            </div>
          </div>
          <button
            type="button"
            className="inline-flex shrink-0 items-center gap-1.5 text-xs font-medium text-vsl-muted hover:text-vsl-text disabled:opacity-50"
            disabled={isRunning("skip")}
            aria-busy={isRunning("skip")}
            onClick={() => void run("skip", onSkip)}
          >
            {isRunning("skip") && <BusySpinner className="size-3" />}
            Skip to Workspace
          </button>
        </header>

        <nav ref={pills} aria-label="Setup steps" className="vsl-scroll flex gap-1.5 overflow-x-auto border-b border-vsl-border px-5 py-3">
          {stepNames.map((name, index) => (
            <button
              key={name}
              type="button"
              aria-current={index === step ? "step" : undefined}
              onClick={() => setStep(index)}
              className={`shrink-0 rounded-full px-2.5 py-1 text-[11px] font-medium whitespace-nowrap ${
                index === step
                  ? "bg-vsl-accent text-vsl-accent-ink"
                  : index < step
                    ? "bg-vsl-accent/15 text-vsl-accent-text"
                    : "bg-vsl-bg-elevated text-vsl-muted hover:text-vsl-text"
              }`}
            >
              {index + 1}. {name}
            </button>
          ))}
        </nav>

        <main className="flex min-h-[370px] flex-col gap-4 px-5 py-6 sm:px-8" aria-label={stepNames[step]}>
          {body}
          {error && <ErrorBox>{error}</ErrorBox>}
        </main>

        <footer className="flex items-center justify-between gap-3 border-t border-vsl-border px-5 py-4">
          <button
            type="button"
            className="vsl-btn-secondary inline-flex items-center gap-1.5 px-3 py-2 text-sm disabled:opacity-50"
            disabled={step === 0 || busy}
            onClick={() => setStep(Math.max(0, step - 1))}
          >
            <ArrowLeft aria-hidden className="size-4" /> Back
          </button>
          {step < lastStep ? (
            <button
              type="button"
              className="vsl-btn-primary inline-flex items-center gap-1.5 px-4 py-2 text-sm disabled:opacity-50"
              disabled={busy}
              onClick={() => setStep(Math.min(lastStep, step + 1))}
            >
              Continue <ArrowRight aria-hidden className="size-4" />
            </button>
          ) : (
            <button
              type="button"
              className="vsl-btn-primary inline-flex items-center gap-1.5 px-4 py-2 text-sm disabled:opacity-50"
              disabled={busy || !pledge}
              aria-busy={isRunning("finish")}
              onClick={() => void finish()}
            >
              {isRunning("finish") && <BusySpinner className="size-4" />}
              Enter Vorsel Doror <ArrowRight aria-hidden className="size-4" />
            </button>
          )}
        </footer>
      </div>
    </div>
  );
}
