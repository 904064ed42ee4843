import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { AppSettings, OllamaStatus } from "../bridge";
import { sampleOllamaModel as model } from "../../test/chatFixtures";
import { sampleOllamaStatus, sampleSettings, signedInStatus } from "../../test/fixtures";
import { ScriptedBridge, startupBridge } from "../../test/scriptedBridge";
import { AppShell } from "../shell/AppShell";
import { SettingsView, type SettingsViewProps } from "./SettingsView";
import { loadWorkspaceCodeFirst } from "../../test/workspaceCode";

function renderView(core: ScriptedBridge, { settings = {}, ollama = null, props = {} }: {
  settings?: Partial<AppSettings>;
  ollama?: OllamaStatus | null;
  props?: Partial<SettingsViewProps>;
} = {}) {
  core.install();
  const handlers = {
    onRefreshAuth: vi.fn(async () => {}),
    onSaveSettings: vi.fn(async (changes: Partial<AppSettings>) => sampleSettings(changes)),
    onThemeChange: vi.fn(),
    onSecurityModelChanged: vi.fn(),
    onOpenWizard: vi.fn(),
    ...props,
  };
  const view = render(
    <SettingsView settings={sampleSettings(settings)} authStatus={signedInStatus()} ollama={ollama} {...handlers} />,
  );
  return { ...handlers, view, user: userEvent.setup() };
}

const field = (name: string) => screen.getByLabelText(name);
const saveButton = () => screen.getByRole("button", { name: "Save Settings" });
const classifier = () => within(screen.getByRole("region", { name: "Active Security Classifier Model" }));

loadWorkspaceCodeFirst();

describe("the preferences form", () => {
  it("saves only the fields it edits, as typed, and says so", async () => {
    const { user, onSaveSettings } = renderView(new ScriptedBridge());
    await user.selectOptions(field("Primary Doror Backend"), "ollama_optional");
    await user.selectOptions(field("Context Length (Tokens)"), "8192");
    await user.clear(field("Doror Timeout (ms)"));
    // Below the spinner's limit, still sent as typed.
    await user.type(field("Doror Timeout (ms)"), "900");
    await user.click(screen.getByRole("checkbox", { name: /Prefer Metal GPU on Apple silicon/ }));
    await user.click(screen.getByRole("checkbox", { name: "Bounded Single-Slot Memory Saver Mode" }));
    await user.click(screen.getByRole("checkbox", { name: "Inspect external assistant responses before display" }));
    await user.click(saveButton());
    expect(onSaveSettings).toHaveBeenCalledWith({
      inference_backend: "ollama_optional",
      context_length: 8192,
      dovoz_timeout_ms: 900,
      prefer_metal_gpu: false,
      low_memory_mode: true,
      inspect_responses: false,
    });
    expect(await screen.findByRole("status")).toHaveTextContent("Settings persisted cleanly.");
  });

  it("refuses an empty timeout, and a failed save shows the core's text and keeps the edits", async () => {
    const onSaveSettings = vi.fn(async () => Promise.reject("Failed persisting settings: disk full"));
    const { user } = renderView(new ScriptedBridge(), { props: { onSaveSettings } });
    await user.clear(field("Doror Timeout (ms)"));
    await user.click(saveButton());
    expect(screen.getByRole("alert")).toHaveTextContent("Enter the Doror timeout as a whole number of milliseconds.");
    expect(onSaveSettings).not.toHaveBeenCalled();

    await user.type(field("Doror Timeout (ms)"), "12000");
    await user.selectOptions(field("Context Length (Tokens)"), "2048");
    await user.click(saveButton());
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed persisting settings: disk full");
    expect(field("Context Length (Tokens)")).toHaveValue("2048");
    expect(field("Doror Timeout (ms)")).toHaveValue(12000);
  });

  it("applies a theme at once and highlights the stored one, not a click", async () => {
    const { user, onThemeChange, onSaveSettings } = renderView(new ScriptedBridge(), { settings: { theme: "system" } });
    await user.click(screen.getByRole("button", { name: "Light Mode" }));
    expect(onThemeChange).toHaveBeenCalledWith("light");
    expect(onSaveSettings).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "System Default" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "Light Mode" })).toHaveAttribute("aria-pressed", "false");
  });

  it("keeps a theme switched from the sidebar after the form was opened", async () => {
    const core = startupBridge()
      .answer("auth_get_status", signedInStatus())
      .answer("get_settings", sampleSettings({ theme: "dark", context_length: 4096 }))
      .install();
    render(<AppShell />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Settings" }));
    await user.selectOptions(field("Context Length (Tokens)"), "8192");
    await user.click(screen.getByRole("button", { name: /toggle color theme/i }));
    await waitFor(() => expect(core.countOf("save_settings")).toBe(1));
    await user.click(saveButton());
    await waitFor(() => expect(core.countOf("save_settings")).toBe(2));
    const saved = core.argsOf("save_settings")[1]?.settings as AppSettings;
    expect(saved.theme).toBe("light");
    expect(saved.context_length).toBe(8192);
  });

  it("Re-run Setup Wizard asks the shell for the wizard", async () => {
    const { user, onOpenWizard } = renderView(new ScriptedBridge());
    await user.click(screen.getByRole("button", { name: "Re-run Setup Wizard" }));
    expect(onOpenWizard).toHaveBeenCalledOnce();
  });
});

describe("the security classifier", () => {
  it("offers Ollama's models except the guard's own names", () => {
    renderView(new ScriptedBridge(), {
      ollama: sampleOllamaStatus({ models: [model("vorsel-guard-4b:latest"), model("vorsel-guard-4b"), model("llama-guard3:1b")] }),
    });
    const names = classifier()
      .getAllByRole("button")
      .map((button) => button.textContent);
    expect(names).toEqual(["Vorsel Doror 4B (Recommended Default)", "llama-guard3:1b (Third-Party)"]);
  });

  it("switches back to the default without a dialog and hands the answer to the shell", async () => {
    const stored = sampleSettings();
    const core = new ScriptedBridge().answer("select_security_model", stored);
    const { user, onSecurityModelChanged } = renderView(core, {
      settings: { active_security_model: "llama-guard3:1b" },
      ollama: sampleOllamaStatus({ models: [model("llama-guard3:1b")] }),
    });
    expect(classifier().getByRole("button", { name: "llama-guard3:1b (Third-Party)" })).toHaveAttribute("aria-pressed", "true");
    await user.click(classifier().getByRole("button", { name: "Vorsel Doror 4B (Recommended Default)" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await waitFor(() => expect(onSecurityModelChanged).toHaveBeenCalledWith(stored));
    expect(core.argsOf("select_security_model")).toEqual([{ modelName: "vorsel-guard-4b", thirdPartyConsentAccepted: false }]);
    expect(classifier().getByRole("button", { name: "Vorsel Doror 4B (Recommended Default)" })).toHaveAttribute("aria-pressed", "true");
  });

  it("asks for consent before a third-party model; cancel changes nothing, confirm selects it", async () => {
    const stored = sampleSettings({ active_security_model: "llama-guard3:1b" });
    const core = new ScriptedBridge().answer("select_security_model", stored);
    const { user, onSecurityModelChanged } = renderView(core, { ollama: sampleOllamaStatus({ models: [model("llama-guard3:1b")] }) });
    const third = () => classifier().getByRole("button", { name: "llama-guard3:1b (Third-Party)" });

    await user.click(third());
    const dialog = screen.getByRole("alertdialog", { name: "Third-Party Security Model Warning" });
    expect(dialog).toHaveTextContent("Target model: llama-guard3:1b");
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(core.countOf("select_security_model")).toBe(0);

    await user.click(third());
    await user.click(screen.getByRole("button", { name: "Accept Risk & Continue" }));
    await waitFor(() => expect(onSecurityModelChanged).toHaveBeenCalledWith(stored));
    expect(core.argsOf("select_security_model")).toEqual([{ modelName: "llama-guard3:1b", thirdPartyConsentAccepted: true }]);
    expect(third()).toHaveAttribute("aria-pressed", "true");
  });

  it("shows a refused choice in the form's error place", async () => {
    const core = new ScriptedBridge().reject("select_security_model", "Failed persisting settings: read-only file system");
    const { user, onSecurityModelChanged } = renderView(core);
    await user.click(classifier().getByRole("button", { name: "Vorsel Doror 4B (Recommended Default)" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed persisting settings: read-only file system");
    expect(onSecurityModelChanged).not.toHaveBeenCalled();
  });
});
