import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../bridge";
import { sampleSettings } from "../../test/fixtures";
import { PrivacyView, retentionDays } from "./PrivacyView";

function renderView(settings: Partial<AppSettings> = {}, onSaveSettings = vi.fn(async (changes: Partial<AppSettings>) => sampleSettings(changes))) {
  render(<PrivacyView settings={sampleSettings(settings)} onSaveSettings={onSaveSettings} />);
  return { onSaveSettings, user: userEvent.setup() };
}

const retentionField = () => screen.getByRole("spinbutton", { name: /Local Activity Log Retention/ });
const saveButton = () => screen.getByRole("button", { name: "Save Privacy Policy" });

async function typeRetention(user: ReturnType<typeof userEvent.setup>, text: string) {
  await user.clear(retentionField());
  if (text !== "") await user.type(retentionField(), text);
}

describe("retentionDays", () => {
  it.each([
    ["7", 7],
    ["0", 0],
    ["30", 30],
    ["45", 30],
    ["-3", 0],
    [" 12 ", 12],
    ["", null],
    ["   ", null],
    ["2.5", null],
    ["e", null],
  ])("%j is %s", (text, days) => {
    expect(retentionDays(text)).toBe(days);
  });
});

describe("saving the policy", () => {
  it("saves the two switches and a clamped retention, with telemetry always off", async () => {
    const { user, onSaveSettings } = renderView({
      local_only_privacy_mode: true,
      privacy: { store_sensitive_prompts: false, retention_days: 7, telemetry_enabled: false },
    });
    await user.click(screen.getByRole("checkbox", { name: /Enforce Local-Only Privacy Mode/ }));
    await user.click(screen.getByRole("checkbox", { name: /Persist Raw Prompts/ }));
    await typeRetention(user, "45");
    await user.click(saveButton());
    expect(onSaveSettings).toHaveBeenCalledWith({
      local_only_privacy_mode: false,
      privacy: { store_sensitive_prompts: true, retention_days: 30, telemetry_enabled: false },
    });
    expect(await screen.findByText("Privacy policy saved.")).toBeInTheDocument();
  });

  it("warns as soon as local-only mode is unticked, before any save", async () => {
    const { user, onSaveSettings } = renderView();
    expect(screen.queryByText(/External cloud providers receive approved prompts/)).toBeNull();
    await user.click(screen.getByRole("checkbox", { name: /Enforce Local-Only Privacy Mode/ }));
    expect(screen.getByText(/External cloud providers receive approved prompts/)).toBeInTheDocument();
    expect(onSaveSettings).not.toHaveBeenCalled();
  });

  it("refuses an empty retention instead of reading it as 0", async () => {
    const { user, onSaveSettings } = renderView();
    await typeRetention(user, "");
    await user.click(saveButton());
    expect(screen.getByRole("alert")).toHaveTextContent("Enter a retention of 0 to 30 whole days.");
    expect(onSaveSettings).not.toHaveBeenCalled();
  });

  it("shows a failed save where the saved note stands and keeps the values", async () => {
    const { user } = renderView({}, vi.fn(async () => Promise.reject("Failed persisting settings: disk full")));
    await typeRetention(user, "12");
    await user.click(saveButton());
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed persisting settings: disk full");
    expect(retentionField()).toHaveValue(12);
  });
});

describe("lowering the retention", () => {
  it.each([
    ["3", 3, "Lowering retention from 7 to 3 days deletes every activity-log entry older than 3 days"],
    ["0", 0, "A retention of 0 days deletes every activity-log entry"],
    ["-3", 0, "A retention of 0 days deletes every activity-log entry"],
  ])("to %j asks first and saves %s days only on a yes", async (typed, days, text) => {
    const { user, onSaveSettings } = renderView();
    await typeRetention(user, typed);
    await user.click(saveButton());
    const ask = screen.getByRole("alertdialog", { name: "Delete activity-log entries?" });
    expect(ask).toHaveTextContent(text);
    expect(onSaveSettings).not.toHaveBeenCalled();

    await user.click(within(ask).getByRole("button", { name: "Keep Current Retention" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(onSaveSettings).not.toHaveBeenCalled();

    await user.click(saveButton());
    await user.click(screen.getByRole("button", { name: "Delete & Save" }));
    expect(onSaveSettings).toHaveBeenCalledWith(
      expect.objectContaining({ privacy: expect.objectContaining({ retention_days: days }) }),
    );
  });

  it("does not ask for the same or a longer retention", async () => {
    const { user, onSaveSettings } = renderView();
    await typeRetention(user, "7");
    await user.click(saveButton());
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(onSaveSettings).toHaveBeenCalledOnce();
  });
});
