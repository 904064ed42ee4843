import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { AppSettings, ChannelApplyResult } from "../bridge";
import { sampleSettings, signedInStatus } from "../../test/fixtures";
import { channelStatus, updateReport } from "../../test/runtimeFixtures";
import { ScriptedBridge, startupBridge } from "../../test/scriptedBridge";
import { AppShell } from "../shell/AppShell";
import { defaultManifestUrl, UpdatesView, type UpdatesViewProps } from "./UpdatesView";
import { loadWorkspaceCodeFirst } from "../../test/workspaceCode";

const storedUrl = "https://releases.example.com/releases/vorsel-dovoz/manifest.json";

function available(channel: string, changes = {}) {
  return channelStatus({
    channel,
    latest_version: "0.7.0",
    latest_sequence: 9,
    update_available: true,
    download_url: `https://releases.example.com/${channel}.bin`,
    verification_status: "verified_available",
    message: `Signed update 0.7.0 ready for channel '${channel}'.`,
    release_notes: ["Faster start"],
    ...changes,
  });
}

function applied(channel: string): ChannelApplyResult {
  return {
    channel,
    version: "0.7.0",
    sequence: 9,
    artifact_path: `/home/ada/.vorsel-dovoz/models/${channel}.gguf`,
    sha256: "ef".repeat(32),
    signature_verified: false,
    opened: false,
    message: `Model update 0.7.0 verified & installed to /home/ada/.vorsel-dovoz/models/${channel}.gguf`,
  };
}

function renderView(core: ScriptedBridge, settings: Partial<AppSettings> = {}, props: Partial<UpdatesViewProps> = {}) {
  core.install();
  const handlers = {
    onSaveSettings: vi.fn(async (changes: Partial<AppSettings>) => {
      core.calls.push({ command: "(save settings)", args: changes });
      return sampleSettings(changes);
    }),
    onReloadSettings: vi.fn(async () => {
      core.calls.push({ command: "(reload settings)", args: undefined });
    }),
    ...props,
  };
  const view = render(<UpdatesView settings={sampleSettings(settings)} {...handlers} />);
  return { ...handlers, view, user: userEvent.setup() };
}

const channelCard = (channel: string) => within(screen.getByRole("region", { name: `Channel ${channel}` }));
const sequence = (core: ScriptedBridge) => core.calls.map((call) => call.command);

loadWorkspaceCodeFirst();

describe("the check", () => {
  it.each([
    ["the stored URL", storedUrl, storedUrl],
    ["the default URL when none is stored", "", defaultManifestUrl],
  ])("runs at mount with %s, showing that it runs", async (_name, stored, used) => {
    const core = new ScriptedBridge();
    const check = core.hold("check_all_updates");
    renderView(core, { update_manifest_url: stored });
    expect(screen.getByRole("status")).toHaveTextContent("Checking signed release channels and local baseline versions...");
    expect(screen.getByRole("button", { name: "Check Updates" })).toBeDisabled();
    expect(await check.called).toEqual({ endpointOverride: used });
    expect(screen.getByLabelText("Update Manifest Endpoint (HTTPS)")).toHaveValue(used);
    await act(async () => check.resolve(updateReport()));
    expect(screen.getByRole("button", { name: "Check Updates" })).toBeEnabled();
    expect(screen.getAllByRole("region")).toHaveLength(4);
  });

  it.each([
    {
      name: "a signed update",
      status: available("dovoz-4b"),
      chip: "verified_available",
      tone: "text-vsl-accent-text",
      button: "Download & Apply Update",
    },
    {
      name: "an unverified one",
      status: channelStatus({
        channel: "dovoz-4b",
        latest_version: "0.7.0",
        latest_sequence: 9,
        signature_present: false,
        verification_status: "unsigned_unverified",
        message: "Remote update withheld: valid HTTPS URL, SHA-256 checksum, and release signature are required.",
      }),
      chip: "unsigned_unverified",
      tone: "text-vsl-muted",
      button: null,
    },
    {
      name: "a refused downgrade",
      status: channelStatus({
        channel: "dovoz-4b",
        latest_version: "0.3.0",
        latest_sequence: 3,
        downgrade_blocked: true,
        verification_status: "downgrade_rejected",
        message: "Downgrade rejected: remote sequence 3 < installed sequence 4.",
      }),
      chip: "downgrade_rejected",
      tone: "text-vsl-threat",
      button: null,
    },
    {
      name: "an offer without a download URL",
      status: available("dovoz-4b", { download_url: null }),
      chip: "verified_available",
      tone: "text-vsl-accent-text",
      button: null,
    },
  ])("shows $name with its chip, message and versions", async ({ status, chip, tone, button }) => {
    const core = new ScriptedBridge().answer("check_all_updates", updateReport({ channels: [status] }));
    renderView(core);
    const card = await waitFor(() => channelCard("dovoz-4b"));
    const shownChip = card.getByText(chip);
    expect(shownChip.closest("span")).toHaveClass(tone);
    expect(card.getByText(status.message)).toBeInTheDocument();
    expect(
      card.getByText(
        `Installed: ${status.current_version} (seq ${status.current_sequence}) • Remote: ${status.latest_version} (seq ${status.latest_sequence})`,
      ),
    ).toBeInTheDocument();
    if (button) {
      expect(card.getByRole("button", { name: button })).toBeEnabled();
      expect(card.getByText("Faster start")).toBeInTheDocument();
    } else expect(card.queryByRole("button")).toBeNull();
  });

  it.each([
    [true, "SHA-256 + Signature Verified"],
    // A signature nothing checked is not called verified.
    [false, "SHA-256 Verified"],
  ])("with a public key configured: %s, an offer reads %j", async (configured, text) => {
    const core = new ScriptedBridge().answer(
      "check_all_updates",
      updateReport({ updater_pubkey_configured: configured, channels: [available("policies")] }),
    );
    renderView(core);
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it("shows the report's own error and the key state; a failed check keeps the last report", async () => {
    const core = new ScriptedBridge().answer(
      "check_all_updates",
      updateReport({
        updater_pubkey_configured: true,
        error: "Update check offline or host unreachable (showing verified local channels): Connection refused",
      }),
    );
    const { user } = renderView(core);
    expect(await screen.findByText(/Update check offline or host unreachable/)).toBeInTheDocument();
    expect(screen.getByText("Public verification key configured")).toBeInTheDocument();

    core.reject("check_all_updates", "Command check_all_updates failed");
    await user.click(screen.getByRole("button", { name: "Check Updates" }));
    expect(await screen.findByText("Command check_all_updates failed")).toBeInTheDocument();
    expect(screen.getAllByRole("region")).toHaveLength(4);
  });

  it("Check Updates saves the endpoint and key as typed, then checks the typed endpoint", async () => {
    const core = new ScriptedBridge().answer("check_all_updates", updateReport());
    const { user, onSaveSettings } = renderView(core);
    await screen.findAllByRole("region");
    const endpoint = screen.getByLabelText("Update Manifest Endpoint (HTTPS)");
    await user.clear(endpoint);
    await user.type(endpoint, " http://127.0.0.1:8443/manifest.json ");
    await user.type(screen.getByLabelText(/Update Public Signing Key/), "ab12");
    await user.click(screen.getByRole("button", { name: "Check Updates" }));
    await waitFor(() => expect(core.countOf("check_all_updates")).toBe(2));
    expect(onSaveSettings).toHaveBeenCalledWith({
      update_manifest_url: " http://127.0.0.1:8443/manifest.json ",
      updater_pubkey: "ab12",
    });
    expect(core.argsOf("check_all_updates")[1]).toEqual({ endpointOverride: " http://127.0.0.1:8443/manifest.json " });
  });

  it("checks again when the stored URL changes", async () => {
    const core = new ScriptedBridge().answer("check_all_updates", updateReport());
    const { view, onSaveSettings, onReloadSettings } = renderView(core);
    await waitFor(() => expect(core.countOf("check_all_updates")).toBe(1));
    view.rerender(
      <UpdatesView
        settings={sampleSettings({ update_manifest_url: "https://mirror.example.com/manifest.json" })}
        onSaveSettings={onSaveSettings}
        onReloadSettings={onReloadSettings}
      />,
    );
    await waitFor(() => expect(core.argsOf("check_all_updates")[1]).toEqual({ endpointOverride: "https://mirror.example.com/manifest.json" }));
    expect(screen.getByLabelText("Update Manifest Endpoint (HTTPS)")).toHaveValue("https://mirror.example.com/manifest.json");
  });
});

describe("applying", () => {
  it("runs one channel at a time, then re-reads the settings before checking again", async () => {
    const report = updateReport({ channels: [available("app"), available("agent-1.7b"), available("policies")] });
    const core = new ScriptedBridge().answer("check_all_updates", report);
    const apply = core.hold("apply_channel_update_cmd");
    const { user } = renderView(core);
    expect(await screen.findByRole("button", { name: "Download & Open Installer" })).toBeEnabled();

    await user.click(channelCard("agent-1.7b").getByRole("button", { name: "Download & Apply Update" }));
    expect(await apply.called).toEqual({ channel: "agent-1.7b", endpointOverride: storedUrl, autoOpen: true });
    expect(channelCard("agent-1.7b").getByRole("button", { name: "Downloading & Verifying..." })).toBeDisabled();
    expect(channelCard("app").getByRole("button", { name: "Download & Open Installer" })).toBeDisabled();
    expect(channelCard("policies").getByRole("button", { name: "Download & Apply Update" })).toBeDisabled();

    await act(async () => apply.resolve(applied("agent-1.7b")));
    await waitFor(() => expect(core.countOf("check_all_updates")).toBe(2));
    expect(channelCard("agent-1.7b").getByRole("status")).toHaveTextContent(`SHA-256: ${"ef".repeat(32)}`);
    expect(sequence(core)).toEqual([
      "check_all_updates",
      "(save settings)",
      "apply_channel_update_cmd",
      "(reload settings)",
      "check_all_updates",
    ]);
    expect(channelCard("app").getByRole("button", { name: "Download & Open Installer" })).toBeEnabled();
  });

  it("shows a refused apply and re-reads nothing", async () => {
    const core = new ScriptedBridge()
      .answer("check_all_updates", updateReport({ channels: [available("policies")] }))
      .reject("apply_channel_update_cmd", "Update SHA-256 verification failed: expected aa, got bb.");
    const { user, onReloadSettings } = renderView(core);
    await user.click(await screen.findByRole("button", { name: "Download & Apply Update" }));
    expect(await screen.findByText("Update SHA-256 verification failed: expected aa, got bb.")).toBeInTheDocument();
    expect(onReloadSettings).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Download & Apply Update" })).toBeEnabled();
  });

  it("the next save after an apply keeps the sequences the core recorded", async () => {
    const recorded = sampleSettings({ installed_channel_sequences: { "agent-1.7b": 9 } });
    const core = startupBridge()
      .answer("auth_get_status", signedInStatus())
      .answer("check_all_updates", updateReport({ channels: [available("agent-1.7b")] }))
      .answer("apply_channel_update_cmd", () => {
        // The core records the sequence itself, behind the interface.
        core.answer("get_settings", recorded);
        return applied("agent-1.7b");
      })
      .install();
    render(<AppShell />);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Updates" }));
    await user.click(await screen.findByRole("button", { name: "Download & Apply Update" }));
    await waitFor(() => expect(core.countOf("check_all_updates")).toBe(2));

    await user.click(screen.getByRole("button", { name: /toggle color theme/i }));
    await waitFor(() => expect(core.countOf("save_settings")).toBe(2));
    const saved = core.argsOf("save_settings")[1]?.settings as AppSettings;
    expect(saved.installed_channel_sequences).toEqual({ "agent-1.7b": 9 });
    expect(saved.theme).toBe("light");
  });
});
