import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, EngineStatusReport } from "../bridge";
import { sampleEngineStatus, sampleSettings, signedInStatus } from "../../test/fixtures";
import {
  agentArtifact,
  guardArtifact,
  installedAgentPath,
  installedGuardPath,
  progressEvent,
  sampleReadiness,
} from "../../test/runtimeFixtures";
import { deferred, ScriptedBridge, type Deferred } from "../../test/scriptedBridge";
import { DraftContext, DraftStore } from "../lib/drafts";
import { forgetRunningDownloads } from "../lib/runningDownloads";
import { SetupWizard, type SetupWizardProps } from "./SetupWizard";

const agentId = "vorsel-guard-agent-1.7b";

// The page's drafts; each test starts with none, and renders within a test share them.
let drafts = new DraftStore();

beforeEach(() => {
  drafts = new DraftStore();
  forgetRunningDownloads();
});

function scriptedCore(): ScriptedBridge {
  return new ScriptedBridge()
    .answer("get_system_readiness", sampleReadiness())
    .answer("list_model_artifacts", [agentArtifact(), guardArtifact()])
    .answer("get_download_states", [])
    .install();
}

interface Options {
  settings?: Partial<AppSettings>;
  engine?: Partial<EngineStatusReport>;
  uid?: string;
  props?: Partial<SetupWizardProps>;
}

function renderWizard(core: ScriptedBridge, { settings = {}, engine = {}, uid = "uid-1", props = {} }: Options = {}) {
  const handlers = {
    onRefreshAuth: vi.fn(async () => {}),
    onRefreshEngine: vi.fn(async () => {
      core.calls.push({ command: "(refresh engine)", args: undefined });
    }),
    onComplete: vi.fn(async (_changes: Partial<AppSettings>) => {}),
    onSkip: vi.fn(async () => {}),
    ...props,
  };
  const view = render(
    <DraftContext.Provider value={drafts}>
      <SetupWizard
        settings={sampleSettings({ onboarding_completed: false, ...settings })}
        authStatus={signedInStatus({ uid })}
        engineStatus={sampleEngineStatus(engine)}
        {...handlers}
      />
    </DraftContext.Provider>,
  );
  return { ...handlers, view, user: userEvent.setup() };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const pill = (name: string) => within(screen.getByRole("navigation", { name: "Setup steps" })).getByRole("button", { name });
const title = () => screen.getByRole("heading", { level: 1 }).textContent;
const scanned = (core: ScriptedBridge) => core.argsOf("list_model_artifacts").map((args) => args?.verifyHashes);

async function openStep(user: ReturnType<typeof userEvent.setup>, name: string) {
  await user.click(pill(name));
}

describe("navigation", () => {
  it("heads every step with the product's initial, as the logo and the chat do", () => {
    renderWizard(scriptedCore());
    expect(within(screen.getByRole("banner")).getByText("V")).toBeInTheDocument();
  });

  it("scans once at mount, walks the ten steps and never blocks Continue on what a scan found", async () => {
    const core = scriptedCore().reject("get_system_readiness", "Readiness probe failed: df missing");
    const { user } = renderWizard(core);
    expect(title()).toBe("Vorsel Doror Setup — Step 1 of 10");
    expect(button("Back")).toBeDisabled();
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Readiness probe failed: df missing"));
    expect(scanned(core)).toEqual([false]);

    for (let step = 2; step <= 10; step += 1) {
      await user.click(button("Continue"));
      expect(title()).toBe(`Vorsel Doror Setup — Step ${step} of 10`);
    }
    expect(screen.queryByRole("button", { name: "Continue" })).toBeNull();
    expect(button("Enter Vorsel Doror")).toBeEnabled();
    await user.click(button("Back"));
    expect(screen.getByText("Safety Pledge • Developer Preview")).toBeInTheDocument();
    await openStep(user, "3. System Check");
    expect(pill("3. System Check")).toHaveAttribute("aria-current", "step");
  });

  it("only the pledge decides the final button", async () => {
    const { user } = renderWizard(scriptedCore());
    await openStep(user, "9. Safety Pledge");
    await user.click(screen.getByRole("checkbox", { name: /I confirm fail-closed safety policies/ }));
    await openStep(user, "10. Launch");
    expect(button("Enter Vorsel Doror")).toBeDisabled();
    await openStep(user, "9. Safety Pledge");
    await user.click(screen.getByRole("checkbox"));
    await openStep(user, "10. Launch");
    expect(button("Enter Vorsel Doror")).toBeEnabled();
  });
});

describe("the download", () => {
  it("saves a typed token, sends the URL as typed, keeps the wizard busy until it ends and then scans with hashes", async () => {
    const core = scriptedCore().answer("save_hf_download_token", null).answer("pause_model_download", null);
    const started = core.hold("start_model_download");
    const { user } = renderWizard(core, { settings: { agent_1_7b_download_url: "" } });
    await openStep(user, "5. Confirm Setup");
    await user.type(screen.getByLabelText(/Optional Access Token/), "  hf_secret  ");
    await openStep(user, "6. Download Weights");
    // A token alone does not make a download possible.
    expect(button("Start / Resume")).toBeDisabled();
    await openStep(user, "5. Confirm Setup");
    await user.type(screen.getByLabelText(/GGUF Download URL/), " https://mirror.example.com/a.gguf ");
    await openStep(user, "6. Download Weights");

    await user.click(button("Start / Resume"));
    expect(await started.called).toEqual({ modelId: agentId, customUrl: " https://mirror.example.com/a.gguf " });
    expect(core.argsOf("save_hf_download_token")).toEqual([{ token: "hf_secret" }]);

    // Busy holds the step buttons; the pills, Skip and the transfer controls stay usable.
    for (const name of ["Start / Resume", "Back", "Continue"]) expect(button(name)).toBeDisabled();
    for (const name of ["Pause download", "Resume paused stream", "Cancel download", "Skip to Workspace", "7. Verify Integrity"])
      expect(button(name)).toBeEnabled();
    await user.click(button("Pause download"));
    expect(core.argsOf("pause_model_download")).toEqual([{ modelId: agentId }]);

    core.answer("list_model_artifacts", [agentArtifact({ local_path: installedAgentPath, status: "verified" })]);
    await act(async () => started.resolve(installedAgentPath));
    await waitFor(() => expect(button("Continue")).toBeEnabled());
    expect(scanned(core)).toEqual([false, true]);
    expect(screen.getByText("Agent 1.7B GGUF Ready Locally")).toBeInTheDocument();
  });

  it("shows a failed token save and starts nothing", async () => {
    const core = scriptedCore().reject("save_hf_download_token", "Failed saving secret: keychain locked");
    const { user } = renderWizard(core);
    await openStep(user, "5. Confirm Setup");
    await user.type(screen.getByLabelText(/Optional Access Token/), "hf_secret");
    await openStep(user, "6. Download Weights");
    await user.click(button("Start / Resume"));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Failed saving secret: keychain locked"));
    expect(core.countOf("start_model_download")).toBe(0);
    expect(button("Start / Resume")).toBeEnabled();
  });

  it.each([
    {
      name: "a known total",
      event: progressEvent(),
      now: "25",
      width: "25%",
      line: "downloading: Downloading verified artifact...",
      amount: "256.00 MiB / 1.00 GiB",
      pace: "2.00 MiB/s • 6 min 24 s left",
    },
    {
      name: "an unknown total",
      event: progressEvent({ total_bytes: null, eta_seconds: null }),
      now: null,
      width: "15%",
      line: "downloading: Downloading verified artifact...",
      amount: "256.00 MiB / 0 B",
      pace: "2.00 MiB/s",
    },
    {
      name: "verification",
      event: progressEvent({ status: "verifying", speed_bytes_per_sec: 0, eta_seconds: 0, message: "Computing SHA-256 checksum..." }),
      now: "25",
      width: "25%",
      line: "verifying: Computing SHA-256 checksum...",
      amount: "256.00 MiB / 1.00 GiB",
      pace: null,
    },
  ])("draws progress events with $name", async ({ event, now, width, line, amount, pace }) => {
    const core = scriptedCore();
    const { user } = renderWizard(core);
    await openStep(user, "6. Download Weights");
    await waitFor(() => expect(core.listenerCount("download-progress")).toBe(1));
    act(() => core.emit("download-progress", progressEvent({ model_id: "vorsel-guard-4b", bytes_downloaded: 1 })));
    expect(screen.queryByRole("progressbar")).toBeNull();

    act(() => core.emit("download-progress", event));
    const bar = screen.getByRole("progressbar", { name: "Vorsel Doror Agent 1.7B download" });
    expect(bar.getAttribute("aria-valuenow")).toBe(now);
    expect((bar.firstElementChild as HTMLElement).style.width).toBe(width);
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.getByText(amount)).toBeInTheDocument();
    if (pace) expect(screen.getByText(pace)).toBeInTheDocument();
    else expect(screen.queryByText(/\/s/)).toBeNull();
  });

  it("shows the core's text for a pause with nothing running and for a cancelled download", async () => {
    const core = scriptedCore()
      .reject("pause_model_download", `No active download for '${agentId}'`)
      .answer("cancel_model_download", null);
    const started = core.hold("start_model_download");
    const { user } = renderWizard(core);
    await openStep(user, "6. Download Weights");
    await user.click(button("Pause download"));
    expect(await screen.findByRole("alert")).toHaveTextContent(`No active download for '${agentId}'`);

    await user.click(button("Start / Resume"));
    await started.called;
    await user.click(button("Cancel download"));
    expect(core.argsOf("cancel_model_download")).toEqual([{ modelId: agentId }]);
    await act(async () => started.reject("Download cancelled by user."));
    expect(screen.getByRole("alert")).toHaveTextContent("Download cancelled by user.");
    expect(button("Start / Resume")).toBeEnabled();
  });
});

describe("verification", () => {
  it("stores the digest, shows that it runs and scans with hashes", async () => {
    const digest = "ab".repeat(32);
    const core = scriptedCore().answer("list_model_artifacts", [agentArtifact({ local_path: installedAgentPath })]);
    const checked = core.hold("verify_model_checksum");
    const { user } = renderWizard(core);
    await openStep(user, "7. Verify Integrity");
    await user.click(await screen.findByRole("button", { name: "Verify SHA-256" }));
    expect(await checked.called).toEqual({ modelId: agentId });
    expect(button("Verifying…")).toBeDisabled();
    expect(button("Continue")).toBeDisabled();
    await act(async () => checked.resolve(digest));
    expect(await screen.findByText(`Verified: ${digest}`)).toBeInTheDocument();
    await waitFor(() => expect(scanned(core)).toEqual([false, true]));
  });

  // The core hashes on its blocking pool: a scan without hashes answers at
  // once, while the one after the checksum still reads the file.
  it.each([
    ["answers with the file missing", (held: Deferred) => held.resolve([agentArtifact(), guardArtifact()])],
    ["fails", (held: Deferred) => held.reject(`Read error hashing "${installedAgentPath}": Input/output error`)],
  ])("a hashing scan that %s after a newer scan changes nothing", async (_, settleOlder) => {
    const hashingScan = deferred();
    const listings: unknown[] = [
      [agentArtifact({ local_path: installedAgentPath, status: "hash_mismatch" }), guardArtifact()],
      hashingScan.promise,
      [agentArtifact({ local_path: installedAgentPath, status: "verified" }), guardArtifact()],
    ];
    const core = scriptedCore()
      .answer("list_model_artifacts", () => listings.shift())
      .answer("verify_model_checksum", "9d".repeat(32));
    const { user } = renderWizard(core);
    await openStep(user, "7. Verify Integrity");
    await user.click(await screen.findByRole("button", { name: "Verify SHA-256" }));
    await waitFor(() => expect(scanned(core)).toEqual([false, true]));

    await openStep(user, "4. Detect Models");
    await user.click(button("Scan Local Paths"));
    expect(await screen.findByText("verified")).toBeInTheDocument();
    expect(scanned(core)).toEqual([false, true, false]);

    await act(async () => settleOlder(hashingScan));
    await waitFor(() => expect(button("Continue")).toBeEnabled());
    expect(screen.getByText("verified")).toBeInTheDocument();
    expect(screen.getByText(installedAgentPath)).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("reports a mismatch without storing a digest and is off while no file is installed", async () => {
    const mismatch = `SHA-256 verification failed: expected ${"9d".repeat(32)}, got ${"cd".repeat(32)}`;
    const core = scriptedCore();
    const { user } = renderWizard(core);
    await openStep(user, "7. Verify Integrity");
    expect(button("Verify SHA-256")).toBeDisabled();

    core
      .answer("list_model_artifacts", [agentArtifact({ local_path: installedAgentPath, status: "hash_mismatch" })])
      .reject("verify_model_checksum", mismatch);
    await openStep(user, "4. Detect Models");
    await user.click(button("Scan Local Paths"));
    await openStep(user, "7. Verify Integrity");
    await user.click(await screen.findByRole("button", { name: "Verify SHA-256" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(mismatch);
    expect(screen.queryByText(/^Verified:/)).toBeNull();
  });
});

describe("starting the runtimes", () => {
  it.each([
    {
      name: "both files installed, the guard failing",
      models: [agentArtifact({ local_path: installedAgentPath }), guardArtifact({ local_path: installedGuardPath })],
      engine: {},
      failing: "dovoz",
      calls: ["load_engine_model:agent", "load_engine_model:dovoz", "(refresh engine)"],
      error: null,
    },
    {
      name: "no files but the MLX guard",
      models: [agentArtifact(), guardArtifact()],
      engine: { mlx_dovoz_available: true },
      failing: null,
      calls: ["load_engine_model:dovoz", "(refresh engine)"],
      error: null,
    },
    {
      name: "the agent failing",
      models: [agentArtifact({ local_path: installedAgentPath }), guardArtifact({ local_path: installedGuardPath })],
      engine: {},
      failing: "agent",
      calls: ["load_engine_model:agent"],
      error: "Failed starting llama-server: exited with status 3",
    },
  ])("with $name", async ({ models, engine, failing, calls, error }) => {
    const core = scriptedCore()
      .answer("list_model_artifacts", models)
      .answer("load_engine_model", (args: Record<string, unknown> | undefined) =>
        args?.slotId === failing
          ? Promise.reject(failing === "agent" ? "Failed starting llama-server: exited with status 3" : "Doror slot failed")
          : sampleEngineStatus(),
      );
    const { user } = renderWizard(core, { engine });
    await waitFor(() => expect(scanned(core)).toEqual([false]));
    await openStep(user, "8. Engine Health");
    await user.click(button("Start & Verify Runtimes"));
    await waitFor(() => expect(button("Start & Verify Runtimes")).toBeEnabled());
    const made = core.calls
      .filter((call) => call.command === "load_engine_model" || call.command === "(refresh engine)")
      .map((call) => (call.args ? `${call.command}:${call.args.slotId}` : call.command));
    expect(made).toEqual(calls);
    if (error) expect(screen.getByRole("alert")).toHaveTextContent(error);
    else expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("finishing and skipping", () => {
  it.each([
    ["a typed URL, blanks and all", " https://mirror.example.com/a.gguf ", " https://mirror.example.com/a.gguf "],
    ["an emptied URL", "", ""],
  ])("finish saves %s and the completed flag, never the token", async (_name, typed, saved) => {
    const { user, onComplete } = renderWizard(scriptedCore());
    await openStep(user, "5. Confirm Setup");
    const urlField = screen.getByLabelText(/GGUF Download URL/);
    await user.clear(urlField);
    if (typed) await user.type(urlField, typed);
    await user.type(screen.getByLabelText(/Optional Access Token/), "hf_secret");
    await openStep(user, "10. Launch");
    await user.click(button("Enter Vorsel Doror"));
    expect(onComplete).toHaveBeenCalledWith({ agent_1_7b_download_url: saved, onboarding_completed: true });
  });

  it("skip hands the shell nothing typed; a failed save keeps the wizard with the core's text", async () => {
    const onSkip = vi.fn(async () => Promise.reject("Failed persisting settings: disk full"));
    const { user } = renderWizard(scriptedCore(), { props: { onSkip } });
    await user.click(button("Skip to Workspace"));
    expect(onSkip).toHaveBeenCalledWith();
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed persisting settings: disk full");
    expect(title()).toBe("Vorsel Doror Setup — Step 1 of 10");
  });
});

describe("leaving and coming back", () => {
  it("keeps the step and what was typed in memory for the same account, never in storage", async () => {
    const first = renderWizard(scriptedCore());
    await openStep(first.user, "5. Confirm Setup");
    await first.user.clear(screen.getByLabelText(/GGUF Download URL/));
    await first.user.type(screen.getByLabelText(/GGUF Download URL/), "https://mirror.example.com/typed.gguf");
    await first.user.type(screen.getByLabelText(/Optional Access Token/), "hf_secret");
    first.view.unmount();
    expect(window.localStorage.length).toBe(0);
    expect(window.sessionStorage.length).toBe(0);

    const again = renderWizard(scriptedCore());
    expect(title()).toBe("Vorsel Doror Setup — Step 5 of 10");
    expect(screen.getByLabelText(/GGUF Download URL/)).toHaveValue("https://mirror.example.com/typed.gguf");
    expect(screen.getByLabelText(/Optional Access Token/)).toHaveValue("hf_secret");
    again.view.unmount();

    // Another account starts afresh, from the stored settings.
    renderWizard(scriptedCore(), { uid: "uid-2" });
    expect(title()).toBe("Vorsel Doror Setup — Step 1 of 10");
    await openStep(userEvent.setup(), "5. Confirm Setup");
    expect(screen.getByLabelText(/GGUF Download URL/)).toHaveValue("https://models.example.com/agent.gguf");
    expect(screen.getByLabelText(/Optional Access Token/)).toHaveValue("");
  });

  it("a URL draft gives way once the stored URL has changed elsewhere, and finishing saves the stored one", async () => {
    const first = renderWizard(scriptedCore(), { settings: { agent_1_7b_download_url: undefined } });
    await openStep(first.user, "5. Confirm Setup");
    await first.user.type(screen.getByLabelText(/GGUF Download URL/), "https://mirror.example.com/old.gguf");
    // Skipped, then another URL saved in the Models view.
    first.view.unmount();

    const newer = "https://mirror.example.com/newer.gguf";
    const again = renderWizard(scriptedCore(), { settings: { agent_1_7b_download_url: newer } });
    expect(screen.getByLabelText(/GGUF Download URL/)).toHaveValue(newer);
    await openStep(again.user, "10. Launch");
    await again.user.click(button("Enter Vorsel Doror"));
    expect(again.onComplete).toHaveBeenCalledWith({ agent_1_7b_download_url: newer, onboarding_completed: true });
  });

  it("a verified digest is shown for one run of the wizard only", async () => {
    const digest = "ab".repeat(32);
    const core = scriptedCore()
      .answer("list_model_artifacts", [agentArtifact({ local_path: installedAgentPath })])
      .answer("verify_model_checksum", digest);
    const first = renderWizard(core);
    await openStep(first.user, "7. Verify Integrity");
    await first.user.click(await screen.findByRole("button", { name: "Verify SHA-256" }));
    expect(await screen.findByText(`Verified: ${digest}`)).toBeInTheDocument();
    first.view.unmount();

    renderWizard(core);
    expect(title()).toBe("Vorsel Doror Setup — Step 7 of 10");
    expect(screen.queryByText(/^Verified:/)).toBeNull();
  });

  it("a finished setup starts the next run from the settings", async () => {
    const first = renderWizard(scriptedCore());
    await openStep(first.user, "10. Launch");
    await first.user.click(button("Enter Vorsel Doror"));
    await waitFor(() => expect(first.onComplete).toHaveBeenCalled());
    first.view.unmount();
    renderWizard(scriptedCore());
    expect(title()).toBe("Vorsel Doror Setup — Step 1 of 10");
  });

  it("a download still running when the wizard was left keeps it busy, with the core's last report", async () => {
    const core = scriptedCore();
    const started = core.hold("start_model_download");
    const first = renderWizard(core);
    await openStep(first.user, "6. Download Weights");
    await first.user.click(button("Start / Resume"));
    await started.called;
    first.view.unmount();

    core.answer("get_download_states", [progressEvent({ status: "paused", message: "Download paused cleanly; partial data preserved." })]);
    renderWizard(core);
    expect(button("Start / Resume")).toBeDisabled();
    expect(await screen.findByText("paused: Download paused cleanly; partial data preserved.")).toBeInTheDocument();
    expect(core.countOf("start_model_download")).toBe(1);

    await act(async () => started.resolve(installedAgentPath));
    await waitFor(() => expect(button("Continue")).toBeEnabled());
    expect(scanned(core)).toEqual([false, false, true]);
  });
});
