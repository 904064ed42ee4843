import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { SecurityActivityEntry } from "../bridge";
import { sampleActivityEntry, sampleSettings, signedInStatus } from "../../test/fixtures";
import { startupBridge, type ScriptedBridge } from "../../test/scriptedBridge";
import { AppShell } from "../shell/AppShell";
import { loadWorkspaceCodeFirst } from "../../test/workspaceCode";

// The view runs inside the shell, whose log re-read it calls.
async function openLogs(entries: SecurityActivityEntry[], core: ScriptedBridge = startupBridge()) {
  core
    .answer("auth_get_status", signedInStatus())
    .answer("get_settings", sampleSettings())
    .answer("list_activity_logs", entries)
    .install();
  render(<AppShell />);
  const user = userEvent.setup();
  const nav = await screen.findByRole("navigation", { name: "Primary Navigation" });
  await user.click(within(nav).getByRole("button", { name: "Activity Logs" }));
  await screen.findByRole("heading", { name: "Security Activity Logs" });
  return { core, user, nav };
}

const rows = () => screen.queryAllByRole("row").slice(1);
const chip = (name: string) => screen.getByText(name, { selector: "span" });
const button = (name: string) => screen.getByRole("button", { name });

const entries = [
  sampleActivityEntry(5, {
    stage: "playground_inspect",
    final_action: "BLOCK",
    summary_preview: '<img src=x onerror="alert(1)"> exfiltrate keys',
    entry_hash: "abcdef0123456789" + "9".repeat(48),
  }),
  sampleActivityEntry(4, { stage: "response_inspection", final_action: "REDACT" }),
  sampleActivityEntry(3, { final_action: "ALLOW_AFTER_APPROVAL" }),
  sampleActivityEntry(2, { final_action: "REQUIRE_APPROVAL" }),
  sampleActivityEntry(1, { final_action: "ALLOW", latency_ms: 12 }),
];

loadWorkspaceCodeFirst();

describe("the log table", () => {
  it("shows each entry in the order given, its preview as text and the hash's first 16 characters", async () => {
    await openLogs(entries);
    expect(rows().map((row) => within(row).getAllByRole("cell")[0].textContent)).toEqual(["#5", "#4", "#3", "#2", "#1"]);
    const [first] = rows();
    expect(within(first).getAllByRole("cell").map((cell) => cell.textContent)).toEqual([
      "#5",
      "playground_inspect",
      "BLOCK",
      "vorsel-guard-4b",
      "45ms",
      '<img src=x onerror="alert(1)"> exfiltrate keysabcdef0123456789…',
    ]);
    expect(first.querySelector("img")).toBeNull();
    expect(within(rows()[4]).getByText("12ms")).toBeInTheDocument();
  });

  it("draws each final action in its tone", async () => {
    await openLogs(entries);
    const table = screen.getByRole("table");
    for (const [action, tone] of [
      ["BLOCK", "text-vsl-threat"],
      ["REQUIRE_APPROVAL", "text-vsl-warning"],
      ["ALLOW_AFTER_APPROVAL", "text-vsl-warning"],
      ["ALLOW", "text-vsl-accent-text"],
      ["REDACT", "text-vsl-accent-text"],
    ])
      expect(within(table).getByText(action), action).toHaveClass(tone);
  });

  it("filters by stage, and a filter that matches nothing reads as an empty log", async () => {
    const { user } = await openLogs(entries.slice(1));
    const filters = screen.getByRole("group", { name: "Filter by stage" });
    expect(within(filters).getAllByRole("button").map((chipButton) => chipButton.textContent)).toEqual([
      "all",
      "ingress",
      "response_inspection",
      "playground_inspect",
    ]);
    expect(within(filters).getByRole("button", { name: "all" })).toHaveAttribute("aria-pressed", "true");

    await user.click(within(filters).getByRole("button", { name: "ingress" }));
    expect(rows().map((row) => within(row).getAllByRole("cell")[0].textContent)).toEqual(["#3", "#2", "#1"]);
    expect(within(filters).getByRole("button", { name: "ingress" })).toHaveAttribute("aria-pressed", "true");
    expect(within(filters).getByRole("button", { name: "all" })).toHaveAttribute("aria-pressed", "false");

    await user.click(within(filters).getByRole("button", { name: "playground_inspect" }));
    expect(screen.queryByRole("table")).toBeNull();
    expect(screen.getByText("No inspection activity recorded yet.")).toBeInTheDocument();
  });

  it("says so when the log is empty", async () => {
    await openLogs([]);
    expect(screen.queryByRole("table")).toBeNull();
    expect(screen.getByText("No inspection activity recorded yet.")).toBeInTheDocument();
  });
});

describe("Verify & Refresh", () => {
  it("re-reads the log and the chain, busy until both answer", async () => {
    const { core, user } = await openLogs(entries.slice(2));
    expect(chip("Chain Verified")).toBeInTheDocument();
    const chain = core.hold("verify_audit_chain");
    core.answer("list_activity_logs", entries);

    await user.click(button("Verify & Refresh"));
    await chain.called;
    expect(button("Verify & Refresh")).toBeDisabled();
    expect(button("Verify & Refresh")).toHaveAttribute("aria-busy", "true");
    expect(button("Clear")).toBeDisabled();
    chain.resolve(false);

    await waitFor(() => expect(button("Verify & Refresh")).toBeEnabled());
    expect(chip("Chain Broken")).toBeInTheDocument();
    expect(rows()).toHaveLength(5);
    expect(core.argsOf("list_activity_logs")).toEqual([undefined, undefined]);
  });

  it("shows the core's text on failure and the chain as unknown until a read succeeds, also after switching views", async () => {
    const { core, user, nav } = await openLogs(entries);
    core.reject("verify_audit_chain", "logs lock poisoned");

    await user.click(button("Verify & Refresh"));
    expect(await screen.findByRole("alert")).toHaveTextContent(/^logs lock poisoned$/);
    expect(chip("Chain Unknown")).toBeInTheDocument();
    expect(screen.queryByText("Chain Verified")).toBeNull();
    expect(rows()).toHaveLength(5);
    expect(button("Verify & Refresh")).toBeEnabled();

    await user.click(within(nav).getByRole("button", { name: "About" }));
    await user.click(within(nav).getByRole("button", { name: "Activity Logs" }));
    expect(chip("Chain Unknown")).toBeInTheDocument();

    core.answer("verify_audit_chain", true);
    await user.click(button("Verify & Refresh"));
    expect(await screen.findByText("Chain Verified", { selector: "span" })).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("Clear", () => {
  it("asks first; Cancel and Escape leave the log alone and give the focus back", async () => {
    const { core, user } = await openLogs(entries);
    core.answer("clear_activity_logs", null);

    await user.click(button("Clear"));
    const dialog = screen.getByRole("alertdialog", { name: "Clear Activity Logs?" });
    expect(dialog).toHaveAccessibleDescription(/permanently deletes every entry/);
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toHaveFocus();
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(button("Clear")).toHaveFocus();

    await user.click(button("Clear"));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(core.countOf("clear_activity_logs")).toBe(0);
    expect(rows()).toHaveLength(5);
  });

  it("clears once confirmed, then shows the re-read log", async () => {
    const { core, user } = await openLogs(entries);
    const cleared = core.hold("clear_activity_logs");

    await user.click(button("Clear"));
    await user.click(screen.getByRole("button", { name: "Clear Logs" }));
    await cleared.called;
    expect(screen.getByRole("button", { name: "Clear Logs" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    core.answer("list_activity_logs", []);
    cleared.resolve(null);

    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(core.argsOf("clear_activity_logs")).toEqual([undefined]);
    expect(screen.getByText("No inspection activity recorded yet.")).toBeInTheDocument();
    expect(chip("Chain Verified")).toBeInTheDocument();
    expect(button("Clear")).toBeEnabled();
  });

  it.each([
    {
      reread: "answers",
      script: (core: ScriptedBridge) => core.answer("list_activity_logs", []).answer("verify_audit_chain", true),
      chain: "Chain Verified",
      shown: 0,
    },
    {
      reread: "fails",
      script: (core: ScriptedBridge) => core.reject("list_activity_logs", "logs lock poisoned"),
      chain: "Chain Unknown",
      shown: 5,
    },
  ])("a failed clear shows the core's text; the re-read after it $reread", async ({ script, chain, shown }) => {
    const { core, user } = await openLogs(entries);
    core.reject("clear_activity_logs", "Failed clearing activity logs: No space left on device");
    script(core);

    await user.click(button("Clear"));
    await user.click(screen.getByRole("button", { name: "Clear Logs" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(/^Failed clearing activity logs: No space left on device$/);
    expect(chip(chain)).toBeInTheDocument();
    expect(rows()).toHaveLength(shown);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});
