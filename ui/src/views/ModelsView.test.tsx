import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, EngineStatusReport, OllamaStatus } from "../bridge";
import { sampleEngineStatus, sampleOllamaStatus, sampleSettings } from "../../test/fixtures";
import { agentArtifact, guardArtifact, installedAgentPath, progressEvent, sampleSlot } from "../../test/runtimeFixtures";
import { deferred, ScriptedBridge, type Deferred } from "../../test/scriptedBridge";
import { forgetRunningDownloads } from "../lib/runningDownloads";
import { ModelsView, type ModelsViewProps } from "./ModelsView";

const agentId = "vorsel-guard-agent-1.7b";
const guardId = "vorsel-guard-4b";
const agentName = "Vorsel Doror Agent 1.7B (Developer Preview)";
const guardName = "Vorsel Doror 4B (Developer Preview)";

beforeEach(() => forgetRunningDownloads());

function scriptedCore(): ScriptedBridge {
  return new ScriptedBridge()
    .answer("list_model_artifacts", [agentArtifact(), guardArtifact()])
    .answer("get_download_states", [])
    .install();
}

interface Options {
  settings?: Partial<AppSettings>;
  engine?: Partial<EngineStatusReport>;
  ollama?: OllamaStatus | null;
  props?: Partial<ModelsViewProps>;
}

function renderView(core: ScriptedBridge, { settings = {}, engine = {}, ollama = null, props = {} }: Options = {}) {
  const handlers = {
    onRefreshEngine: vi.fn(async () => {
      core.calls.push({ command: "(refresh engine)", args: undefined });
    }),
    onRefreshOllama: vi.fn(async () => {
      core.calls.push({ command: "(refresh ollama)", args: undefined });
    }),
    onSaveSettings: vi.fn(async (changes: Partial<AppSettings>) => {
      core.calls.push({ command: "(save settings)", args: changes });
      return sampleSettings(changes);
    }),
    ...props,
  };
  const view = render(
    <ModelsView
      settings={sampleSettings(settings)}
      engineStatus={sampleEngineStatus(engine)}
      ollama={ollama}
      refreshingOllama={false}
      {...handlers}
    />,
  );
  return { ...handlers, view, user: userEvent.setup() };
}

const card = (name: string) => screen.getByRole("region", { name });
const inCard = (name: string, button: string) => within(card(name)).getByRole("button", { name: button });
const commands = (core: ScriptedBridge, names: string[]) =>
  core.calls.filter((call) => names.includes(call.command)).map((call) => call.command);

describe("model files", () => {
  it("reads the list and the download states at mount; a partial file offers Resume", async () => {
    const core = scriptedCore()
      .answer("list_model_artifacts", [agentArtifact({ partial_bytes: 4096, status: "partial" }), guardArtifact()])
      .answer("get_download_states", [
        progressEvent({ status: "paused", message: "Download paused cleanly; partial data preserved." }),
        progressEvent({ model_id: guardId, total_bytes: null, eta_seconds: null, bytes_downloaded: 2048 }),
      ]);
    renderView(core);
    await screen.findByRole("region", { name: agentName });
    expect(core.argsOf("list_model_artifacts")).toEqual([{ verifyHashes: false }]);
    expect(inCard(agentName, "Resume")).toBeEnabled();
    expect(inCard(guardName, "Download")).toBeEnabled();

    const agentBar = within(card(agentName)).getByRole("progressbar");
    expect(agentBar).toHaveAttribute("aria-valuenow", "25");
    expect(within(card(agentName)).getByText("256.00 MiB / 1.00 GiB")).toBeInTheDocument();
    expect(within(card(agentName)).getByText("Download paused cleanly; partial data preserved.")).toBeInTheDocument();
    // An unknown total: a 12 % bar and no total beside the count.
    const guardBar = within(card(guardName)).getByRole("progressbar");
    expect(guardBar).not.toHaveAttribute("aria-valuenow");
    expect((guardBar.firstElementChild as HTMLElement).style.width).toBe("12%");
    expect(within(card(guardName)).getByText("2 KiB")).toBeInTheDocument();
  });

  it("saves only this model's URL as typed, downloads from it and then re-reads with hashes", async () => {
    const core = scriptedCore();
    const started = core.hold("start_model_download");
    const { user, onSaveSettings } = renderView(core);
    const field = await screen.findByRole("textbox", { name: `${guardName} download URL` });
    await user.clear(field);
    await user.type(field, " https://mirror.example.com/guard.gguf ");
    await user.click(inCard(guardName, "Download"));

    expect(await started.called).toEqual({ modelId: guardId, customUrl: " https://mirror.example.com/guard.gguf " });
    expect(onSaveSettings).toHaveBeenCalledWith({ dovoz_4b_download_url: " https://mirror.example.com/guard.gguf " });
    expect(inCard(guardName, "Download")).toBeDisabled();
    // The rest of the view stays usable while the transfer runs.
    expect(inCard(agentName, "Download")).toBeEnabled();
    expect(inCard("Agent 1.7B slot", "Load Agent 1.7B")).toBeEnabled();

    act(() => core.emit("download-progress", progressEvent({ model_id: guardId, bytes_downloaded: 512 * 1024 * 1024 })));
    expect(within(card(guardName)).getByRole("progressbar")).toHaveAttribute("aria-valuenow", "50");
    expect(within(card(guardName)).getByText("2.00 MiB/s • 6 min 24 s left")).toBeInTheDocument();

    await act(async () => started.resolve("/models/guard.gguf"));
    await waitFor(() => expect(core.argsOf("list_model_artifacts")).toEqual([{ verifyHashes: false }, { verifyHashes: true }]));
    expect(inCard(guardName, "Download")).toBeEnabled();
  });

  it("starts no download when the settings save fails, and a blank URL cannot start one", async () => {
    const core = scriptedCore();
    const { user } = renderView(core, {
      settings: { dovoz_4b_download_url: "   " },
      props: { onSaveSettings: vi.fn(async () => Promise.reject("Failed persisting settings: disk full")) },
    });
    await screen.findByRole("region", { name: agentName });
    expect(inCard(guardName, "Download")).toBeDisabled();
    await user.click(inCard(agentName, "Download"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed persisting settings: disk full");
    expect(core.countOf("start_model_download")).toBe(0);
  });

  it.each([
    ["pause_model_download", "Pause"],
    ["resume_model_download", "Continue paused"],
    ["cancel_model_download", "Cancel"],
  ])("%s goes to this model while its download waits, and shows the core's refusal", async (command, label) => {
    const core = scriptedCore().reject(command, `No active download for '${agentId}'`);
    const started = core.hold("start_model_download");
    const { user } = renderView(core);
    await screen.findByRole("region", { name: agentName });
    await user.click(inCard(agentName, "Download"));
    await started.called;
    expect(inCard(agentName, label)).toBeEnabled();
    await user.click(inCard(agentName, label));
    expect(core.argsOf(command)).toEqual([{ modelId: agentId }]);
    expect(await screen.findByRole("alert")).toHaveTextContent(`No active download for '${agentId}'`);
  });

  it("shows that a checksum runs, then the digest, without re-reading the list; a mismatch shows the core's text", async () => {
    const digest = "ab".repeat(32);
    const core = scriptedCore().answer("list_model_artifacts", [agentArtifact({ local_path: installedAgentPath }), guardArtifact()]);
    const checked = core.hold("verify_model_checksum");
    const { user } = renderView(core);
    await user.click(await screen.findByRole("button", { name: "Verify SHA-256" }));
    expect(await checked.called).toEqual({ modelId: agentId });
    expect(inCard(agentName, "Verifying…")).toBeDisabled();
    expect(inCard(agentName, "Download")).toBeDisabled();
    expect(inCard("Agent 1.7B slot", "Load Agent 1.7B")).toBeEnabled();
    await act(async () => checked.resolve(digest));
    expect(within(card(agentName)).getByText(`SHA-256 Confirmed: ${digest}`)).toBeInTheDocument();
    expect(core.countOf("list_model_artifacts")).toBe(1);

    const mismatch = `SHA-256 verification failed: expected ${"9d".repeat(32)}, got ${"cd".repeat(32)}`;
    core.reject("verify_model_checksum", mismatch);
    await user.click(inCard(agentName, "Verify SHA-256"));
    expect(await screen.findByRole("alert")).toHaveTextContent(mismatch);
  });

  // The core hashes on its blocking pool, so a Scan still reading a large file
  // answers after the listing that a finished download asked for.
  it.each([
    ["answers with the file missing", (held: Deferred) => held.resolve([agentArtifact(), guardArtifact()])],
    ["fails", (held: Deferred) => held.reject(`Read error hashing "${installedAgentPath}": Input/output error`)],
  ])("a hashing listing that %s after a newer one changes nothing", async (_, settleOlder) => {
    const scanListing = deferred();
    const installed = [agentArtifact({ local_path: installedAgentPath, status: "verified" }), guardArtifact()];
    const listings: unknown[] = [[agentArtifact(), guardArtifact()], scanListing.promise, installed];
    const core = scriptedCore()
      .answer("list_model_artifacts", () => listings.shift())
      .answer("start_model_download", installedAgentPath);
    const { user } = renderView(core, { settings: { agent_1_7b_download_url: "https://mirror.example.com/a.gguf" } });
    await screen.findByRole("region", { name: agentName });

    await user.click(screen.getByRole("button", { name: "Scan & Verify Hashes" }));
    await waitFor(() => expect(core.countOf("list_model_artifacts")).toBe(2));
    await user.click(inCard(agentName, "Download"));
    expect(await within(card(agentName)).findByText(`Installed Path: ${installedAgentPath}`)).toBeInTheDocument();
    expect(core.argsOf("list_model_artifacts")).toEqual([{ verifyHashes: false }, { verifyHashes: true }, { verifyHashes: true }]);

    await act(async () => settleOlder(scanListing));
    await waitFor(() => expect(screen.getByRole("button", { name: "Scan & Verify Hashes" })).toBeEnabled());
    expect(within(card(agentName)).getByText(`Installed Path: ${installedAgentPath}`)).toBeInTheDocument();
    expect(inCard(agentName, "Verify SHA-256")).toBeEnabled();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps what a failed refresh did not replace", async () => {
    const core = scriptedCore().answer("get_download_states", [progressEvent()]);
    const { user } = renderView(core);
    await screen.findByRole("region", { name: agentName });
    core
      .answer("list_model_artifacts", [agentArtifact({ partial_bytes: 10, status: "partial" }), guardArtifact()])
      .reject("get_download_states", "download lock poisoned");
    await user.click(screen.getByRole("button", { name: "Scan & Verify Hashes" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("download lock poisoned");
    expect(inCard(agentName, "Resume")).toBeInTheDocument();
    expect(within(card(agentName)).getByRole("progressbar")).toHaveAttribute("aria-valuenow", "25");
    expect(core.argsOf("list_model_artifacts")).toEqual([{ verifyHashes: false }, { verifyHashes: true }]);
  });
});

describe("engine slots", () => {
  it.each([
    ["Agent 1.7B slot", "Load Agent 1.7B", "Loading Agent 1.7B…", "load_engine_model", "agent"],
    ["Doror 4B slot", "Warm Up Doror 4B", "Warming Up Doror 4B…", "load_engine_model", "dovoz"],
    ["Agent 1.7B slot", "Unload", "Unload", "unload_engine_model", "agent"],
    ["Doror 4B slot", "Unload", "Unload", "unload_engine_model", "dovoz"],
  ])("%s: %s shows it runs, holds the other slot buttons, then re-reads the engine", async (slotCard, label, runningLabel, command, slotId) => {
    const core = scriptedCore();
    const pending = core.hold(command);
    const { user } = renderView(core, {
      engine: { agent_slot: sampleSlot(), dovoz_slot: sampleSlot({ slot_id: "dovoz", backend: "llama.cpp" }) },
    });
    await user.click(inCard(slotCard, label));
    expect(await pending.called).toEqual({ slotId });
    expect(inCard(slotCard, runningLabel)).toHaveAttribute("aria-busy", "true");
    expect(screen.getByRole("button", { name: "Unload All Memory" })).toBeDisabled();
    expect(inCard("Doror 4B slot", slotCard === "Doror 4B slot" ? runningLabel : "Warm Up Doror 4B")).toBeDisabled();
    await act(async () => pending.resolve(sampleEngineStatus()));
    await waitFor(() => expect(commands(core, [command, "(refresh engine)"])).toEqual([command, "(refresh engine)"]));
    expect(screen.getByRole("button", { name: "Unload All Memory" })).toBeEnabled();
  });

  it("Unload All Memory sends all; a failure shows the core's text and no re-read", async () => {
    const core = scriptedCore().reject("unload_engine_model", "Engine lock poisoned");
    const { user, onRefreshEngine } = renderView(core);
    await user.click(screen.getByRole("button", { name: "Unload All Memory" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Engine lock poisoned");
    expect(core.argsOf("unload_engine_model")).toEqual([{ slotId: "all" }]);
    expect(onRefreshEngine).not.toHaveBeenCalled();
  });

  it("shows each slot's state from the engine status", async () => {
    renderView(scriptedCore(), {
      engine: {
        llama_server_available: true,
        llama_server_binary: "/usr/local/bin/llama-server",
        agent_slot: sampleSlot(),
        mlx_dovoz_available: true,
      },
    });
    const agent = card("Agent 1.7B slot");
    expect(within(agent).getByText("LOADED")).toBeInTheDocument();
    expect(within(agent).getByText("Binary: /usr/local/bin/llama-server")).toBeInTheDocument();
    expect(within(agent).getByText("Backend: llama.cpp (CPU) • Port 41234 • ctx 4096")).toBeInTheDocument();
    const guard = card("Doror 4B slot");
    expect(within(guard).getByText("MLX STANDBY")).toBeInTheDocument();
    expect(within(guard).queryByRole("button", { name: "Unload" })).toBeNull();
  });
});

describe("the Ollama section", () => {
  it.each([
    ["ollama_optional", true],
    ["built_in", false],
  ])("with the backend %s it starts open: %s", async (backend, open) => {
    renderView(scriptedCore(), { settings: { inference_backend: backend } });
    const header = screen.getByRole("button", { name: /Optional External Ollama Integration/ });
    expect(header).toHaveAttribute("aria-expanded", String(open));
    expect(screen.queryByRole("button", { name: "Detect Ollama" }) !== null).toBe(open);
  });

  it("offers pull and import only while Ollama runs; each consents, re-detects and shows the progress line", async () => {
    const core = scriptedCore().answer("pull_ollama_model", null).answer("import_vorsel_dovoz_model", "imported");
    const stopped = renderView(core, { settings: { inference_backend: "ollama_optional" }, ollama: sampleOllamaStatus() });
    expect(screen.getByText("Not running / Not installed")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Consented Pull in Ollama" })).toBeNull();
    stopped.view.unmount();

    const { user } = renderView(core, {
      settings: { inference_backend: "ollama_optional" },
      ollama: sampleOllamaStatus({ running: true, version: "0.6.2", vorsel_dovoz_installed: true, error: null }),
    });
    expect(screen.getByText("Running v0.6.2")).toBeInTheDocument();
    expect(screen.getByText("• vorsel-guard-4b present")).toBeInTheDocument();
    const name = screen.getByRole("textbox", { name: "Ollama model to pull" });
    expect(name).toHaveValue("qwen3:4b");
    await user.clear(name);
    await user.type(name, "llama3.2:3b");
    await user.click(screen.getByRole("button", { name: "Consented Pull in Ollama" }));
    await user.click(screen.getByRole("button", { name: "Import Doror 4B to Ollama" }));
    await waitFor(() =>
      expect(commands(core, ["pull_ollama_model", "import_vorsel_dovoz_model", "(refresh ollama)"])).toEqual([
        "pull_ollama_model",
        "(refresh ollama)",
        "import_vorsel_dovoz_model",
        "(refresh ollama)",
      ]),
    );
    expect(core.argsOf("pull_ollama_model")).toEqual([{ model: "llama3.2:3b", userConsented: true }]);
    expect(core.argsOf("import_vorsel_dovoz_model")).toEqual([{ userConsented: true }]);

    act(() =>
      core.emit("ollama-install-progress", {
        operation: "pull",
        model: "llama3.2:3b",
        status: "pulling manifest",
        completed: null,
        total: null,
        done: false,
      }),
    );
    expect(screen.getByRole("status")).toHaveTextContent("pull (llama3.2:3b): pulling manifest");
  });

  it("a failed pull shows the core's text; Detect Ollama waits for the shell's detection", async () => {
    const core = scriptedCore().reject("pull_ollama_model", "Ollama pull failed: model not found");
    const running = sampleOllamaStatus({ running: true, version: "0.6.2", error: null });
    const { user, view, onRefreshOllama } = renderView(core, { settings: { inference_backend: "ollama_optional" }, ollama: running });
    await user.click(screen.getByRole("button", { name: "Consented Pull in Ollama" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Ollama pull failed: model not found");
    expect(onRefreshOllama).not.toHaveBeenCalled();

    await user.click(screen.getByRole("button", { name: "Detect Ollama" }));
    expect(onRefreshOllama).toHaveBeenCalledWith();
    view.rerender(
      <ModelsView
        settings={sampleSettings({ inference_backend: "ollama_optional" })}
        engineStatus={sampleEngineStatus()}
        ollama={running}
        refreshingOllama
        onRefreshEngine={vi.fn()}
        onRefreshOllama={onRefreshOllama}
        onSaveSettings={vi.fn()}
      />,
    );
    expect(screen.getByRole("button", { name: "Detecting…" })).toBeDisabled();
  });
});
