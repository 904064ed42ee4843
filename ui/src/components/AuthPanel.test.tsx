import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { AuthStatusReport } from "../bridge";
import { signedInStatus, signedOutStatus } from "../../test/fixtures";
import { ScriptedBridge } from "../../test/scriptedBridge";
import { AuthPanel } from "./AuthPanel";

function renderPanel(status: AuthStatusReport, core = new ScriptedBridge()) {
  core.install();
  const onRefresh = vi.fn(async () => {
    core.calls.push({ command: "(refresh)", args: undefined });
  });
  render(<AuthPanel authStatus={status} onRefresh={onRefresh} />);
  return { core, onRefresh, user: userEvent.setup() };
}

const field = (label: string) => screen.getByLabelText(label);
const submit = () => document.querySelector<HTMLButtonElement>("form button[type=submit]")!;
const mode = (label: string) => within(screen.getByRole("group", { name: "Account action" })).getByRole("button", { name: label });

describe("the form", () => {
  it.each([
    [
      "login",
      "Sign In",
      "auth_sign_in_email",
      { email: "operator@example.com", password: " secret " },
      "Signed in and saved session in encrypted user-only local storage.",
    ],
    [
      "register without a name",
      "Create Account",
      "auth_sign_up_email",
      { email: "operator@example.com", password: " secret ", displayName: null },
      "Account created. Check your inbox to verify your email address.",
    ],
    [
      "reset",
      "Reset Password",
      "auth_send_password_reset",
      { email: "operator@example.com" },
      "Password reset email requested.",
    ],
  ])("%s sends the fields as typed, then notes success and re-reads the status", async (_name, modeLabel, command, args, notice) => {
    const { core, user } = renderPanel(signedOutStatus(), new ScriptedBridge().answer(command, null));
    await user.click(mode(modeLabel));
    await user.type(field("Email Address"), "operator@example.com");
    if (modeLabel !== "Reset Password") await user.type(field("Password"), " secret ");
    else expect(screen.queryByLabelText("Password")).toBeNull();
    await user.click(submit());
    await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent(notice));
    expect(core.calls).toEqual([
      { command, args },
      { command: "(refresh)", args: undefined },
    ]);
  });

  it("register sends the full name when one is typed", async () => {
    const { core, user } = renderPanel(signedOutStatus(), new ScriptedBridge().answer("auth_sign_up_email", null));
    await user.click(mode("Create Account"));
    await user.type(field("Full Name"), "Ada Operator");
    await user.type(field("Email Address"), "a@example.com");
    await user.type(field("Password"), "secret1");
    await user.click(submit());
    await waitFor(() => expect(core.argsOf("auth_sign_up_email")).toEqual([
      { email: "a@example.com", password: "secret1", displayName: "Ada Operator" },
    ]));
  });

  it.each(["Sign In", "Create Account"])("in %s a five-character password is refused before any command", async (modeLabel) => {
    const { core, user } = renderPanel(signedOutStatus());
    await user.click(mode(modeLabel));
    await user.type(field("Email Address"), "a@example.com");
    await user.type(field("Password"), "12345");
    await user.click(submit());
    expect(core.calls).toEqual([]);
  });

  it("is busy while the command runs, with the mode and eye buttons still usable", async () => {
    const core = new ScriptedBridge();
    const pending = core.hold("auth_sign_in_email");
    const { user } = renderPanel(signedOutStatus({ google_oauth_configured: true }), core);
    await user.type(field("Email Address"), "a@example.com");
    await user.type(field("Password"), "secret1");
    await user.click(submit());
    await pending.called;
    expect(submit()).toHaveTextContent("Authenticating...");
    expect(submit()).toBeDisabled();
    expect(submit()).toHaveAttribute("aria-busy", "true");
    expect(screen.getByRole("button", { name: "Continue with Google" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Show password" }));
    expect(field("Password")).toHaveAttribute("type", "text");
    expect(mode("Reset Password")).toBeEnabled();
    pending.reject("INVALID_PASSWORD: The password is invalid.");
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("INVALID_PASSWORD: The password is invalid."));
    expect(submit()).toBeEnabled();
    expect(submit()).toHaveTextContent("Sign In to Vorsel Doror");
  });

  it("a failed sign-in shows the core's text and keeps what was typed", async () => {
    const { user } = renderPanel(signedOutStatus(), new ScriptedBridge().reject("auth_sign_in_email", "Wrong e-mail or password."));
    await user.type(field("Email Address"), "a@example.com");
    await user.type(field("Password"), "secret1");
    await user.click(submit());
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Wrong e-mail or password."));
    expect(field("Email Address")).toHaveValue("a@example.com");
    expect(field("Password")).toHaveValue("secret1");
  });

  it("switching modes keeps the typed values and clears a shown error", async () => {
    const { user } = renderPanel(signedOutStatus(), new ScriptedBridge().reject("auth_sign_up_email", "EMAIL_EXISTS"));
    await user.click(mode("Create Account"));
    await user.type(field("Email Address"), "a@example.com");
    await user.type(field("Password"), "secret1");
    await user.click(submit());
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("EMAIL_EXISTS"));
    await user.click(mode("Sign In"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(field("Email Address")).toHaveValue("a@example.com");
    expect(field("Password")).toHaveValue("secret1");
    expect(field("Password")).toHaveAttribute("autocomplete", "current-password");
  });

  it("offers Google only when it is configured, and runs it", async () => {
    const { user, core } = renderPanel(
      signedOutStatus({ google_oauth_configured: true }),
      new ScriptedBridge().answer("auth_google_oauth_login", null),
    );
    expect(screen.getByText("Or")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Continue with Google" }));
    await waitFor(() =>
      expect(screen.getByRole("status")).toHaveTextContent("Google sign-in completed and sealed in encrypted local storage."),
    );
    expect(core.calls.map((call) => call.command)).toEqual(["auth_google_oauth_login", "(refresh)"]);
  });

  it("without Google configured shows no divider and no Google button", () => {
    renderPanel(signedOutStatus({ google_oauth_configured: false }));
    expect(screen.queryByText("Or")).toBeNull();
    expect(screen.queryByRole("button", { name: "Continue with Google" })).toBeNull();
  });

  it("without e-mail sign-in configured cannot submit and says what is missing", () => {
    renderPanel(signedOutStatus({ email_auth_configured: false, missing_fields: ["Firebase Project ID", "Firebase Web API Key"] }));
    expect(submit()).toBeDisabled();
    expect(screen.getByText("Authentication service is unavailable in this build. Please reinstall or contact support.")).toBeInTheDocument();
    expect(screen.getByText("Missing identity-service settings: Firebase Project ID, Firebase Web API Key.")).toBeInTheDocument();
  });

  it.each([
    ["the sign-in form", signedOutStatus],
    ["the account card", signedInStatus],
  ])("%s says when its accounts are the local emulator's test accounts", (_, status) => {
    const line = "Local test accounts of the identity-service emulator at 127.0.0.1:9099, not real accounts.";
    const { rerender } = render(<AuthPanel authStatus={{ ...status(), identity_emulator_host: "127.0.0.1:9099" }} onRefresh={() => {}} />);
    expect(screen.getByText(line)).toBeInTheDocument();
    rerender(<AuthPanel authStatus={{ ...status(), identity_emulator_host: null }} onRefresh={() => {}} />);
    expect(screen.queryByText(/Local test accounts/)).toBeNull();
  });

  it("a saved sign-in of another service shows the form with the line that says so", () => {
    const line = "The saved sign-in is for the local test emulator at 127.0.0.1:9099 (project demo-p); sign in again for project real.";
    renderPanel(signedOutStatus({ session_elsewhere: line }));
    expect(submit()).toBeInTheDocument();
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Sign Out/ })).toBeNull();
  });

  it("an offline local session shows the form, not the account card", () => {
    renderPanel(signedInStatus({ offline_local_only: true }));
    expect(submit()).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: /Sign Out/ })).toBeNull();
  });
});

describe("the account card", () => {
  it("shows the account, verified or pending", () => {
    const { rerender } = render(<AuthPanel authStatus={signedInStatus()} onRefresh={() => {}} />);
    expect(screen.getByText("Ada Operator")).toBeInTheDocument();
    expect(screen.getByText("operator@example.com • Provider: password")).toBeInTheDocument();
    expect(screen.getByText("Email Verified")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Resend Verification" })).toBeNull();
    rerender(<AuthPanel authStatus={signedInStatus({ email_verified: false, display_name: null })} onRefresh={() => {}} />);
    expect(screen.getByText("Verification Pending")).toBeInTheDocument();
    expect(screen.getAllByText(/operator@example.com/)).toHaveLength(2);
  });

  it.each([
    ["Resend Verification", "auth_resend_verification", ["auth_resend_verification"], "Verification email sent."],
    ["Refresh", "auth_refresh_session", ["auth_refresh_session", "(refresh)"], "Session refreshed and sealed locally."],
  ])("%s runs its command and notes success", async (label, command, order, notice) => {
    const { core, user } = renderPanel(signedInStatus({ email_verified: false }), new ScriptedBridge().answer(command, null));
    await user.click(screen.getByRole("button", { name: label }));
    await waitFor(() => expect(screen.getByRole("status")).toHaveTextContent(notice));
    expect(core.calls.map((call) => call.command)).toEqual(order);
  });

  it("a failed sign-out shows the core's text and keeps the card", async () => {
    const { core, user } = renderPanel(signedInStatus(), new ScriptedBridge().reject("auth_sign_out", "Failed removing session: locked"));
    await user.click(screen.getByRole("button", { name: "Sign Out" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Failed removing session: locked"));
    expect(core.calls.map((call) => call.command)).toEqual(["auth_sign_out"]);
    expect(screen.getByText("Ada Operator")).toBeInTheDocument();
  });

  it("signing out re-reads the status", async () => {
    const { core, user } = renderPanel(signedInStatus(), new ScriptedBridge().answer("auth_sign_out", null));
    await user.click(screen.getByRole("button", { name: "Sign Out" }));
    await waitFor(() => expect(core.calls.map((call) => call.command)).toEqual(["auth_sign_out", "(refresh)"]));
  });
});
