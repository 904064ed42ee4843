import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { AppIdentity } from "../bridge";
import { sampleIdentity, sampleSettings, signedInStatus } from "../../test/fixtures";
import { startupBridge } from "../../test/scriptedBridge";
import { AppShell } from "../shell/AppShell";
import { AboutView } from "./AboutView";
import { loadWorkspaceCodeFirst } from "../../test/workspaceCode";

loadWorkspaceCodeFirst();

describe("AboutView", () => {
  it("shows the identity the core answers", () => {
    render(<AboutView identity={sampleIdentity({ company: "Vorsel Labs", version: "9.9.9" })} onOpenWizard={() => {}} />);
    expect(screen.getByRole("heading", { name: "About Vorsel Doror" })).toBeInTheDocument();
    expect(screen.getByText("Your AI. Your Data. Your Control.")).toBeInTheDocument();
    const card = screen.getByRole("heading", { name: "IDENTITY & RELEASE" }).parentElement!;
    expect([...card.querySelectorAll("p")].map((line) => line.textContent)).toEqual([
      "Vorsel Doror",
      "Parent Company: Vorsel Labs",
      "Stage: Developer Preview (v9.9.9)",
      "Agent Model: vorsel-guard-agent-1.7b",
      "Security Model: vorsel-guard-4b",
    ]);
  });

  it("names the default agent model when the identity leaves it out", () => {
    const identity: Partial<AppIdentity> = sampleIdentity();
    delete identity.default_agent_model;
    render(<AboutView identity={identity as AppIdentity} onOpenWizard={() => {}} />);
    expect(screen.getByText("Agent Model: vorsel-guard-agent-1.7b")).toBeInTheDocument();
  });

  it("opens the setup wizard from the workspace", async () => {
    startupBridge().answer("auth_get_status", signedInStatus()).answer("get_settings", sampleSettings()).install();
    render(<AppShell />);
    const user = userEvent.setup();
    const nav = await screen.findByRole("navigation", { name: "Primary Navigation" });
    await user.click(within(nav).getByRole("button", { name: "About" }));
    await user.click(screen.getByRole("button", { name: "Launch Setup Wizard" }));
    await waitFor(() => expect(document.querySelector("[data-state]")).toHaveAttribute("data-state", "wizard"));
  });
});
