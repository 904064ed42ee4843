import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { LoadedSlotInfo, SecurityActivityEntry } from "../bridge";
import {
  sampleBenchmarkReport,
  sampleEngineStatus,
  sampleIdentity,
  sampleSettings,
  signedInStatus,
  signedOutStatus,
} from "../../test/fixtures";
import { OverviewView, type OverviewViewProps } from "./OverviewView";

function entry(seq: number, final_action: string, stage = "ingress"): SecurityActivityEntry {
  return {
    id: `entry-${seq}`,
    seq,
    timestamp_ms: seq,
    stage,
    security_model: "vorsel-guard-4b",
    is_default_dovoz: true,
    external_provider: null,
    external_model: null,
    recommendation: final_action,
    final_action,
    fail_closed: false,
    categories: [],
    detected_pii_categories: [],
    latency_ms: 5,
    prompt_sha256: "0".repeat(64),
    summary_preview: "",
    prev_hash: "0".repeat(64),
    entry_hash: "1".repeat(64),
  };
}

const slot = (changes: Partial<LoadedSlotInfo> = {}): LoadedSlotInfo => ({
  slot_id: "agent",
  model_name: "vorsel-guard-agent-1.7b",
  model_path: "/m/agent.gguf",
  backend: "llama.cpp (Metal)",
  port: 5000,
  pid: 42,
  ctx_size: 4096,
  healthy: true,
  started_at_ms: 1,
  last_error: null,
  ...changes,
});

function renderOverview(changes: Partial<OverviewViewProps> = {}) {
  const props: OverviewViewProps = {
    identity: sampleIdentity(),
    settings: sampleSettings(),
    engineStatus: sampleEngineStatus(),
    authStatus: signedInStatus(),
    credentials: [],
    logs: [],
    chainValid: true,
    benchmarks: sampleBenchmarkReport(),
    onNavigate: vi.fn(),
    ...changes,
  };
  render(<OverviewView {...props} />);
  return props;
}

const cardOf = (caption: string) => screen.getByText(caption).closest("section")!;

describe("Security Enforcement", () => {
  it.each([
    [sampleEngineStatus({ dovoz_protection_active: true }), "Protection Active", "Deterministic fail-closed policy active across ingress, tool proposals, and responses."],
    [sampleEngineStatus({ mlx_dovoz_available: true }), "Standby Ready", "Sidecar armed on-demand with deterministic PII & fail-closed checks."],
    [sampleEngineStatus({ dovoz_degraded_reason: "No guard model file" }), "Doror Unavailable", "No guard model file"],
    [sampleEngineStatus({ dovoz_degraded_reason: "" }), "Doror Unavailable", "Start or repair Doror runtime in Models."],
  ])("shows the guard state (%#)", (engineStatus, chip, text) => {
    renderOverview({ engineStatus });
    const card = within(cardOf("Security Enforcement"));
    expect(card.getByText(chip)).toBeInTheDocument();
    expect(card.getByText(text)).toBeInTheDocument();
  });

  it.each([
    ["vorsel-guard-4b", "Vorsel Doror 4B"],
    ["llama-guard3:8b", "llama-guard3:8b"],
  ])("names the guard model %s as %s", (model, shown) => {
    renderOverview({ settings: sampleSettings({ active_security_model: model }) });
    expect(within(cardOf("Security Enforcement")).getByText(shown)).toBeInTheDocument();
  });
});

it.each([
  [sampleEngineStatus({ agent_slot: slot(), llama_server_available: true }), "Runtime: llama.cpp (Metal)"],
  [sampleEngineStatus({ agent_slot: slot({ healthy: false }), llama_server_available: true }), "Runtime: llama.cpp Standby"],
  [sampleEngineStatus(), "Runtime: Binary Missing"],
])("shows the agent runtime (%#)", (engineStatus, line) => {
  renderOverview({ engineStatus });
  expect(within(cardOf("Local Assistant Engine")).getByText(line)).toBeInTheDocument();
});

it.each([
  [signedInStatus({ display_name: "Ada Operator" }), "Ada Operator", "operator@example.com"],
  [signedInStatus({ display_name: null }), "operator@example.com", "operator@example.com"],
  [signedOutStatus(), "Authenticated", ""],
])("names the account (%#)", (authStatus, name, email) => {
  renderOverview({
    authStatus,
    credentials: [
      { provider_id: "openai", configured: true, masked_hint: "a" },
      { provider_id: "gemini", configured: true, masked_hint: "b" },
      { provider_id: "deepseek", configured: false, masked_hint: null },
    ],
  });
  const card = cardOf("Account & Keyring Vault");
  expect(within(card).getAllByText(name)[0]).toBeInTheDocument();
  expect(card.querySelectorAll("p")[2].textContent).toBe(email);
  expect(within(card).getByText("2 Keyring BYOK keys · Zero telemetry")).toBeInTheDocument();
});

describe("the audit ledger", () => {
  it("counts entries and blocks and lists the two newest", () => {
    renderOverview({ logs: [entry(3, "BLOCK", "playground_inspect"), entry(2, "ALLOW"), entry(1, "BLOCK")] });
    const card = within(cardOf("Tamper-Evident Audit Ledger"));
    expect(card.getByText("Chain Verified")).toBeInTheDocument();
    expect(card.getByText("3 local inspections recorded • 2 fail-closed blocks")).toBeInTheDocument();
    const rows = card.getAllByRole("listitem").map((row) => row.textContent);
    expect(rows).toEqual(["#3 • playground_inspectBLOCK", "#2 • ingressALLOW"]);
  });

  it("says when the chain is broken and when it is empty", () => {
    renderOverview({ chainValid: false });
    const card = within(cardOf("Tamper-Evident Audit Ledger"));
    expect(card.getByText("Tamper Detected")).toBeInTheDocument();
    expect(card.getByText("Ledger initialized and verified. Start a conversation or inspect text to append entries.")).toBeInTheDocument();
  });
});

it.each([
  [false, "BYOK cloud routing permitted under Doror inspection"],
  [true, "Local-Only Mode enforced — external LLM APIs locked"],
])("describes network sovereignty with local-only %s", (localOnly, text) => {
  renderOverview({ settings: sampleSettings({ local_only_privacy_mode: localOnly }) });
  expect(screen.getByText(text)).toBeInTheDocument();
});

it("leads into the other views", async () => {
  const props = renderOverview();
  const user = userEvent.setup();
  for (const [name, view] of [
    ["Run Security Check", "playground"],
    ["Open Vorsel Assistant", "chat"],
    ["Security Inspector →", "playground"],
    ["Manage Runtimes & Models →", "models"],
    ["Account & Preferences →", "settings"],
    ["Verification Metrics →", "benchmarks"],
    ["Inspect Activity Logs →", "logs"],
  ]) {
    await user.click(screen.getByRole("button", { name }));
    expect(props.onNavigate).toHaveBeenLastCalledWith(view);
  }
  expect(screen.getByText("Developer Preview · v0.2.0-preview.1")).toBeInTheDocument();
});
