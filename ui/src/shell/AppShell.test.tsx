import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../bridge";
import {
  sampleEngineStatus,
  sampleIdentity,
  sampleSettings,
  signedInStatus,
  signedOutStatus,
} from "../../test/fixtures";
import { startupBridge, type ScriptedBridge } from "../../test/scriptedBridge";
import { appearanceListenerCount, setSystemPrefersLight } from "../../test/system";
import type { PrivacyViewProps } from "../views/PrivacyView";
import { AppShell, sidebarCollapsedKey } from "./AppShell";
import { StartupReads } from "./startupReads";
import { loadWorkspaceCodeFirst } from "../../test/workspaceCode";

// The Privacy view stands in for any form that saves settings: the test
// drives its save through the properties the shell hands in.
const privacy = vi.hoisted(() => ({ props: null as PrivacyViewProps | null }));
vi.mock("../views/PrivacyView", () => ({
  PrivacyView: (props: PrivacyViewProps) => {
    privacy.props = props;
    return <h1>Privacy form</h1>;
  },
}));

function signedIn(core: ScriptedBridge, settings: Partial<AppSettings> = {}): ScriptedBridge {
  return core.answer("auth_get_status", signedInStatus()).answer("get_settings", sampleSettings(settings));
}

async function renderShell(core: ScriptedBridge) {
  core.install();
  render(<AppShell />);
  return userEvent.setup();
}

// The six reads of the core's state, then the engine's and the sign-in status.
const startupCommands = [
  "get_app_identity",
  "get_settings",
  "get_provider_catalog",
  "list_activity_logs",
  "verify_audit_chain",
  "get_benchmark_report",
  "get_engine_status",
  "auth_get_status",
];

const state = () => document.querySelector("[data-state]")?.getAttribute("data-state");
const screenState = async (expected: string) => waitFor(() => expect(state()).toBe(expected));

loadWorkspaceCodeFirst();

describe("start-up", () => {
  it("shows the loading screen until identity, settings and the sign-in read have answered", async () => {
    const core = startupBridge();
    const auth = core.hold("auth_get_status");
    await renderShell(core);
    expect(screen.getByText("Starting Vorsel Doror...")).toBeInTheDocument();
    expect(screen.getByText("Verifying local runtime and security policy ledger")).toBeInTheDocument();
    await auth.called;
    auth.resolve(signedOutStatus());
    await screenState("sign-in");
  });

  it("makes the six reads, the engine and sign-in reads and one Ollama probe at the settings' endpoint", async () => {
    const core = startupBridge().answer("get_settings", sampleSettings({ ollama_endpoint: "http://127.0.0.1:9999" }));
    await renderShell(core);
    await screenState("sign-in");
    await waitFor(() => expect(core.argsOf("detect_ollama")).toEqual([{ endpointOverride: "http://127.0.0.1:9999" }]));
    for (const command of startupCommands) expect(core.argsOf(command)).toEqual([undefined]);
  });

  it("shows the core's text when a start-up read fails, and Retry starts again", async () => {
    const core = startupBridge().reject("get_benchmark_report", "Benchmark report unreadable: bad JSON");
    const user = await renderShell(core);
    await screenState("failed");
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent("Failed Starting Vorsel Doror");
    expect(alert).toHaveTextContent("Benchmark report unreadable: bad JSON");

    core.answer("get_benchmark_report", {});
    await user.click(screen.getByRole("button", { name: "Retry" }));
    await screenState("sign-in");
    expect(core.countOf("get_benchmark_report")).toBe(2);
  });

  it("without any bridge shows the failure screen", async () => {
    render(<AppShell />);
    await screenState("failed");
    expect(screen.getByText("Failed Starting Vorsel Doror")).toBeInTheDocument();
  });

  it("a failed sign-in read shows the sign-in page with the core's text", async () => {
    const core = startupBridge().reject("auth_get_status", "Auth status task failed: worker stopped");
    await renderShell(core);
    await screenState("sign-in");
    expect(screen.getByRole("alert")).toHaveTextContent("Auth status task failed: worker stopped");
    expect(screen.queryByText(/Missing identity-service settings/)).toBeNull();
  });

  it("a failed engine read keeps the placeholder status", async () => {
    const core = signedIn(startupBridge()).reject("get_engine_status", "engine down");
    await renderShell(core);
    await screenState("workspace");
    expect(screen.getByText("Degraded")).toBeInTheDocument();
  });

  it.each([
    ["signed out, setup not completed", "sign-in", signedOutStatus(), { onboarding_completed: false }],
    ["an offline local session", "sign-in", signedInStatus({ offline_local_only: true, provider_id: "offline_local" }), {}],
    ["signed in online, setup not completed", "wizard", signedInStatus(), { onboarding_completed: false }],
    ["signed in online, setup completed", "workspace", signedInStatus(), { onboarding_completed: true }],
    ["signed in online, no setup flag stored", "workspace", signedInStatus(), { onboarding_completed: undefined }],
  ] as const)("%s shows the %s screen", async (_name, expected, auth, settings) => {
    const core = startupBridge()
      .answer("auth_get_status", auth)
      .answer("get_settings", sampleSettings(settings as Partial<AppSettings>));
    await renderShell(core);
    await screenState(expected);
  });
});

// The window sends the first round of reads before its first render and
// hands it in; the first screen is then drawn once, from the answers.
describe("start-up from reads sent before the first render", () => {
  async function firstRound(core: ScriptedBridge, wait = 1000) {
    core.install();
    const reads = new StartupReads();
    await reads.settledWithin(wait);
    return reads;
  }

  it("answered reads draw the first screen at once, never the loading screen, and are not sent again", async () => {
    const core = signedIn(startupBridge(), { onboarding_completed: true, theme: "light" });
    const reads = await firstRound(core);
    const states: (string | null | undefined)[] = [];
    const seen = new MutationObserver(() => states.push(state()));
    seen.observe(document.body, { subtree: true, childList: true, attributes: true });
    render(<AppShell firstReads={reads} />);
    expect(state()).toBe("workspace");
    await waitFor(() => expect(core.countOf("detect_ollama")).toBe(1));
    seen.disconnect();
    expect(states).not.toContain("loading");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    for (const command of startupCommands) expect(core.countOf(command)).toBe(1);
  });

  it("reads still out show the loading screen, then the same round's answers", async () => {
    const core = startupBridge();
    const auth = core.hold("auth_get_status");
    const reads = await firstRound(core, 10);
    render(<AppShell firstReads={reads} />);
    expect(state()).toBe("loading");
    auth.resolve(signedOutStatus());
    await screenState("sign-in");
    for (const command of startupCommands) expect(core.countOf(command)).toBe(1);
  });

  it("a failed read shows the failure screen at once, and Retry sends a new round", async () => {
    const core = startupBridge().reject("get_settings", "Settings unreadable: bad JSON");
    const reads = await firstRound(core);
    render(<AppShell firstReads={reads} />);
    expect(state()).toBe("failed");
    expect(screen.getByRole("alert")).toHaveTextContent("Settings unreadable: bad JSON");
    core.answer("get_settings", sampleSettings());
    await userEvent.setup().click(screen.getByRole("button", { name: "Retry" }));
    await screenState("sign-in");
    expect(core.countOf("get_settings")).toBe(2);
  });

  it("a failed sign-in read shows the sign-in page with the core's text at once", async () => {
    const core = startupBridge().reject("auth_get_status", "Auth status task failed: worker stopped");
    render(<AppShell firstReads={await firstRound(core)} />);
    expect(state()).toBe("sign-in");
    expect(screen.getByRole("alert")).toHaveTextContent("Auth status task failed: worker stopped");
  });
});

describe("gates", () => {
  it("signing in leaves the sign-in page; signing out from the sidebar returns to it", async () => {
    const core = startupBridge().answer("auth_sign_in_email", null);
    const user = await renderShell(core);
    await screenState("sign-in");

    core.answer("auth_get_status", signedInStatus());
    await user.type(screen.getByLabelText("Email Address"), "operator@example.com");
    await user.type(screen.getByLabelText("Password"), "secret123");
    await user.click(screen.getByRole("button", { name: "Sign In to Vorsel Doror" }));
    await screenState("workspace");
    await waitFor(() => expect(core.countOf("list_credential_statuses")).toBe(1));

    core.answer("auth_sign_out", null).answer("auth_get_status", signedOutStatus());
    await user.click(screen.getByRole("button", { name: "Sign out" }));
    await screenState("sign-in");
    expect(core.calls.slice(-2).map((call) => call.command)).toEqual(["auth_sign_out", "auth_get_status"]);
  });

  it("a failed sign-out shows the core's text and stays", async () => {
    const core = signedIn(startupBridge());
    const signOut = core.hold("auth_sign_out");
    const user = await renderShell(core);
    await screenState("workspace");
    const button = screen.getByRole("button", { name: "Sign out" });
    await user.click(button);
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute("aria-busy", "true");
    signOut.reject("Failed removing session: read-only file system");
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Failed removing session: read-only file system"));
    expect(state()).toBe("workspace");
    expect(button).toBeEnabled();
  });

  it("skipping the wizard stores setup as completed and opens the workspace", async () => {
    const core = signedIn(startupBridge(), { onboarding_completed: false });
    const user = await renderShell(core);
    await screenState("wizard");
    await user.click(screen.getByRole("button", { name: "Skip to Workspace" }));
    await screenState("workspace");
    expect(core.argsOf("save_settings")).toEqual([{ settings: sampleSettings({ onboarding_completed: true }) }]);
  });

  it("a failed wizard save keeps the wizard and shows the core's text", async () => {
    const core = signedIn(startupBridge(), { onboarding_completed: false }).reject("save_settings", "Failed persisting settings: disk full");
    const user = await renderShell(core);
    await screenState("wizard");
    await user.click(screen.getByRole("button", { name: "Skip to Workspace" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Failed persisting settings: disk full"));
    expect(state()).toBe("wizard");
  });
});

describe("sidebar", () => {
  const labels = [
    "Overview",
    "Vorsel Assistant",
    "Security Inspector",
    "Models & Runtime",
    "Providers",
    "Activity Logs",
    "Benchmarks",
    "Updates",
    "Settings",
    "Privacy",
    "About",
  ];

  it("lists the eleven views in order and switches between them", async () => {
    const user = await renderShell(signedIn(startupBridge()));
    await screenState("workspace");
    const nav = screen.getByRole("navigation", { name: "Primary Navigation" });
    const buttons = within(nav).getAllByRole("button");
    expect(buttons.map((button) => button.getAttribute("aria-label"))).toEqual(labels);
    expect(within(nav).getByRole("button", { name: "Overview" })).toHaveAttribute("aria-current", "page");

    await user.click(within(nav).getByRole("button", { name: "Activity Logs" }));
    expect(screen.getByRole("heading", { name: "Security Activity Logs" })).toBeInTheDocument();
    expect(within(nav).getByRole("button", { name: "Activity Logs" })).toHaveAttribute("aria-current", "page");
    expect(within(nav).getByRole("button", { name: "Overview" })).not.toHaveAttribute("aria-current");
  });

  it("Ctrl+B and Cmd+B flip the collapse and remember it", async () => {
    const user = await renderShell(signedIn(startupBridge()));
    await screenState("workspace");
    const aside = () => document.querySelector("aside")!;
    expect(aside()).toHaveAttribute("data-collapsed", "false");
    await user.keyboard("{Control>}B{/Control}");
    expect(aside()).toHaveAttribute("data-collapsed", "true");
    expect(window.localStorage.getItem(sidebarCollapsedKey)).toBe("1");
    expect(screen.getByRole("button", { name: "Expand navigation" })).toHaveAttribute("title", "Expand sidebar (Ctrl+B)");
    expect(screen.queryByText("Vorsel Assistant")).toBeNull();
    await user.keyboard("{Meta>}b{/Meta}");
    expect(aside()).toHaveAttribute("data-collapsed", "false");
    expect(window.localStorage.getItem(sidebarCollapsedKey)).toBe("0");
  });

  it("starts collapsed when storage says so; the shortcut works on the sign-in page too", async () => {
    window.localStorage.setItem(sidebarCollapsedKey, "1");
    const core = startupBridge();
    const user = await renderShell(core);
    await screenState("sign-in");
    await user.keyboard("{Control>}b{/Control}");
    expect(window.localStorage.getItem(sidebarCollapsedKey)).toBe("0");
  });

  it("a storage that refuses access leaves it expanded and still toggles", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const user = await renderShell(signedIn(startupBridge()));
    await screenState("workspace");
    expect(document.querySelector("aside")).toHaveAttribute("data-collapsed", "false");
    await user.click(screen.getByRole("button", { name: "Collapse navigation" }));
    expect(document.querySelector("aside")).toHaveAttribute("data-collapsed", "true");
  });

  it.each([
    ["Active", { dovoz_protection_active: true, mlx_dovoz_available: true }],
    ["Standby", { dovoz_protection_active: false, mlx_dovoz_available: true }],
    ["Degraded", { dovoz_protection_active: false, mlx_dovoz_available: false }],
  ])("shows the guard as %s", async (label, engine) => {
    await renderShell(signedIn(startupBridge()).answer("get_engine_status", sampleEngineStatus(engine)));
    await waitFor(() => expect(screen.getByText(label)).toBeInTheDocument());
  });

  it("marks a third-party guard model and names the signed-in user", async () => {
    const core = signedIn(startupBridge(), { active_security_model: "other-guard:7b" });
    await renderShell(core);
    await screenState("workspace");
    // The sidebar's guard panel; the overview names the model too.
    const sidebar = within(document.querySelector("aside")!);
    expect(sidebar.getByText("other-guard:7b")).toBeInTheDocument();
    expect(sidebar.getByText("Third-party · Not verified by Vorsel")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Sign out" })).toHaveAttribute("title", "Sign out (Ada Operator)");
  });
});

describe("theme", () => {
  it("applies the stored theme at start-up", async () => {
    await renderShell(signedIn(startupBridge(), { theme: "light" }));
    await screenState("workspace");
    expect(document.documentElement).toHaveAttribute("data-theme", "light");
  });

  it.each([
    ["dark", false, "light"],
    ["light", false, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
  ] as const)("the toggle from %s (system light: %s) stores %s", async (theme, systemLight, stored) => {
    setSystemPrefersLight(systemLight);
    const core = signedIn(startupBridge(), { theme });
    const user = await renderShell(core);
    await screenState("workspace");
    await user.click(screen.getByRole("button", { name: /toggle color theme/i }));
    expect(document.documentElement).toHaveAttribute("data-theme", stored);
    await waitFor(() => expect(core.argsOf("save_settings")).toEqual([{ settings: sampleSettings({ theme: stored }) }]));
  });

  it("switches without transitions for one frame", async () => {
    const user = await renderShell(signedIn(startupBridge()));
    await screenState("workspace");
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => {
      frames.push(callback);
      return frames.length;
    });
    await user.click(screen.getByRole("button", { name: /toggle color theme/i }));
    expect(document.documentElement).toHaveClass("vsl-theme-swap");
    act(() => frames.forEach((callback) => callback(0)));
    expect(document.documentElement).not.toHaveClass("vsl-theme-swap");
  });

  it("the sign-in page names the stored choice: system reads Light even when the system is light", async () => {
    setSystemPrefersLight(true);
    await renderShell(startupBridge().answer("get_settings", sampleSettings({ theme: "system" })));
    await screenState("sign-in");
    expect(screen.getByRole("button", { name: /toggle color theme/i })).toHaveTextContent("Light");
  });

  it("under system, follows the desktop's appearance until a theme is chosen", async () => {
    const user = await renderShell(signedIn(startupBridge(), { theme: "system" }));
    await screenState("workspace");
    // The shell follows the desktop from an effect that runs after the screen shows.
    await waitFor(() => expect(appearanceListenerCount()).toBe(1));
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");
    act(() => setSystemPrefersLight(true));
    expect(document.documentElement).toHaveAttribute("data-theme", "light");
    await user.click(screen.getByRole("button", { name: /toggle color theme/i }));
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");
    act(() => setSystemPrefersLight(false));
    act(() => setSystemPrefersLight(true));
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");
  });

  it("applies the theme again at every settings save, not only when it changes", async () => {
    const user = await renderShell(signedIn(startupBridge(), { theme: "system" }));
    await screenState("workspace");
    await user.click(screen.getByRole("button", { name: "Privacy" }));
    await waitFor(() => expect(privacy.props).not.toBeNull());
    expect(document.documentElement).toHaveAttribute("data-theme", "dark");
    // The desktop went light without the page hearing of it.
    setSystemPrefersLight(true, { notify: false });
    await act(() => privacy.props!.onSaveSettings({ local_only_privacy_mode: false }));
    expect(document.documentElement).toHaveAttribute("data-theme", "light");
  });

  it("a failed theme save keeps the chosen theme", async () => {
    const core = signedIn(startupBridge()).reject("save_settings", "Failed persisting settings: disk full");
    const user = await renderShell(core);
    await screenState("workspace");
    await user.click(screen.getByRole("button", { name: /toggle color theme/i }));
    await waitFor(() => expect(core.countOf("save_settings")).toBe(1));
    expect(document.documentElement).toHaveAttribute("data-theme", "light");
    expect(screen.getByRole("button", { name: /toggle color theme/i })).toHaveTextContent("Light Mode");
  });
});

describe("settings save", () => {
  async function openPrivacyForm(core: ScriptedBridge) {
    const user = await renderShell(core);
    await screenState("workspace");
    await user.click(screen.getByRole("button", { name: "Privacy" }));
    await waitFor(() => expect(privacy.props).not.toBeNull());
    await waitFor(() => expect(core.countOf("detect_ollama")).toBe(1));
    return user;
  }

  it("merges a form's fields into the current settings, so a theme toggled since then stays", async () => {
    const core = signedIn(startupBridge());
    const user = await openPrivacyForm(core);
    await user.click(screen.getByRole("button", { name: /toggle color theme/i }));
    await waitFor(() => expect(core.countOf("save_settings")).toBe(1));

    await act(() => privacy.props!.onSaveSettings({ local_only_privacy_mode: false }));
    expect(core.argsOf("save_settings")[1]).toEqual({
      settings: sampleSettings({ theme: "light", local_only_privacy_mode: false }),
    });
    expect(document.documentElement).toHaveAttribute("data-theme", "light");
  });

  it("keeps the stored record the core answers", async () => {
    const core = signedIn(startupBridge()).answer("save_settings", sampleSettings({ privacy: { store_sensitive_prompts: false, retention_days: 30, telemetry_enabled: false } }));
    await openPrivacyForm(core);
    const stored = await act(() => privacy.props!.onSaveSettings({ privacy: { store_sensitive_prompts: false, retention_days: 30, telemetry_enabled: true } }));
    expect(stored.privacy.telemetry_enabled).toBe(false);
    expect(privacy.props!.settings.privacy).toEqual({ store_sensitive_prompts: false, retention_days: 30, telemetry_enabled: false });
  });

  it.each([
    ["only the theme", 0, 0, { theme: "light" }],
    ["the context length", 1, 0, { context_length: 8192 }],
    ["the guard model", 1, 0, { active_security_model: "other" }],
    ["the inference backend", 1, 1, { inference_backend: "ollama_optional" }],
    ["the Ollama endpoint", 1, 1, { ollama_endpoint: "http://127.0.0.1:11500" }],
  ] as const)("changing %s re-reads the engine %i and probes Ollama %i times", async (_name, engineReads, probes, changes) => {
    const core = signedIn(startupBridge());
    await openPrivacyForm(core);
    const engineBefore = core.countOf("get_engine_status");
    await act(() => privacy.props!.onSaveSettings(changes as Partial<AppSettings>));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(core.countOf("get_engine_status") - engineBefore).toBe(engineReads);
    expect(core.countOf("detect_ollama") - 1).toBe(probes);
    if (probes) expect(core.argsOf("detect_ollama").at(-1)).toEqual({ endpointOverride: sampleSettings(changes as Partial<AppSettings>).ollama_endpoint });
  });

  it("a failed save rejects with the core's text and keeps the unsaved values shown", async () => {
    const core = signedIn(startupBridge()).reject("save_settings", "Failed persisting settings: disk full");
    await openPrivacyForm(core);
    await act(async () => {
      await expect(privacy.props!.onSaveSettings({ local_only_privacy_mode: false })).rejects.toBe(
        "Failed persisting settings: disk full",
      );
    });
    expect(privacy.props!.settings.local_only_privacy_mode).toBe(false);
    expect(core.countOf("detect_ollama")).toBe(1);
  });

  it("reads the credential list only while signed in online", async () => {
    const core = startupBridge().answer("list_credential_statuses", [
      { provider_id: "openai", configured: true, masked_hint: "sk-…abcd" },
    ]);
    await renderShell(core);
    await screenState("sign-in");
    expect(core.countOf("list_credential_statuses")).toBe(0);
  });
});

it("the sign-in page shows the identity and what the identity service lacks", async () => {
  const core = startupBridge()
    .answer("get_app_identity", sampleIdentity({ version: "9.9.9" }))
    .answer(
      "auth_get_status",
      signedOutStatus({
        email_auth_configured: false,
        missing_fields: ["Firebase Project ID", "Firebase Web API Key", "Firebase Auth Domain or Google OAuth Client ID"],
      }),
    );
  await renderShell(core);
  await screenState("sign-in");
  expect(screen.getByText("Operator Sign-In Required")).toBeInTheDocument();
  expect(screen.getByText("Developer Preview • v9.9.9")).toBeInTheDocument();
  expect(screen.getByRole("heading", { name: "Your AI. Your Data. Your Control." })).toBeInTheDocument();
  expect(
    screen.getByText(
      "Missing identity-service settings: Firebase Project ID, Firebase Web API Key, Firebase Auth Domain or Google OAuth Client ID.",
    ),
  ).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Sign In to Vorsel Doror" })).toBeDisabled();
});
