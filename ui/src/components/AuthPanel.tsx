import {
  CircleCheck,
  ExternalLink,
  Eye,
  EyeOff,
  FlaskConical,
  Info,
  LogOut,
  Mail,
  RefreshCw,
  ShieldCheck,
  TriangleAlert,
  UserCheck,
} from "lucide-react";
import { useState, type FormEvent } from "react";
import { bridge, type AuthStatusReport } from "../bridge";
import { errorText } from "../lib/errorText";
import { hasOnlineSession } from "../lib/session";
import { BusySpinner, ErrorBox, NoticeBox, WarningBox } from "./Messages";

type Mode = "login" | "register" | "reset";

const minPasswordLength = 6;

type Action = "submit" | "google" | "resend" | "refresh" | "signout";

const modes: { id: Mode; label: string }[] = [
  { id: "login", label: "Sign In" },
  { id: "register", label: "Create Account" },
  { id: "reset", label: "Reset Password" },
];

const submitLabels: Record<Mode, string> = {
  login: "Sign In to Vorsel Doror",
  register: "Create Account",
  reset: "Send Reset Email",
};

interface AuthPanelProps {
  authStatus: AuthStatusReport;
  onRefresh: () => Promise<void> | void;
  // Why the sign-in status could not be read, when it could not.
  statusError?: string | null;
}

// The emulator's accounts are test accounts; said wherever one is shown, so
// nobody takes them for real ones.
function LocalAccountsLine({ host }: { host: string | null | undefined }) {
  if (!host) return null;
  return (
    <p className="flex items-center gap-1.5 text-[11px] text-vsl-warning">
      <FlaskConical aria-hidden className="size-3.5 shrink-0" />
      <span>Local test accounts of the identity-service emulator at {host}, not real accounts.</span>
    </p>
  );
}

export function AuthPanel({ authStatus, onRefresh, statusError = null }: AuthPanelProps) {
  const [mode, setMode] = useState<Mode>("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [passwordShown, setPasswordShown] = useState(false);
  const [fullName, setFullName] = useState("");
  // Which action's command is running; every action waits while one runs.
  const [running, setRunning] = useState<Action | null>(null);
  const busy = running !== null;
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const run = async (action: Action, work: () => Promise<string | null>, clearNotice: boolean) => {
    setRunning(action);
    setError(null);
    if (clearNotice) setNotice(null);
    try {
      const done = await work();
      if (done !== null) setNotice(done);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRunning(null);
    }
  };

  if (hasOnlineSession(authStatus) && authStatus.session) {
    const session = authStatus.session;
    return (
      <div className="vsl-bento flex flex-col gap-3 p-5">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <div className="flex min-w-0 items-center gap-3">
            <div className="flex size-10 shrink-0 items-center justify-center rounded-lg bg-vsl-accent text-vsl-accent-ink">
              <UserCheck aria-hidden className="size-5" />
            </div>
            <div className="min-w-0">
              <div className="truncate text-sm font-semibold text-vsl-text">{session.display_name || session.email}</div>
              <div className="truncate text-xs text-vsl-muted">
                {session.email} • Provider: {session.provider_id}
              </div>
            </div>
          </div>
          <div className="flex flex-wrap items-center gap-2">
            {session.email_verified ? (
              <span className="inline-flex items-center gap-1 rounded-full border border-vsl-accent-text/35 bg-vsl-accent/10 px-2 py-0.5 text-[11px] text-vsl-accent-text">
                <CircleCheck aria-hidden className="size-3" /> Email Verified
              </span>
            ) : (
              <>
                <span className="inline-flex items-center gap-1 rounded-full border border-vsl-warning/40 bg-vsl-warning/10 px-2 py-0.5 text-[11px] text-vsl-warning">
                  <TriangleAlert aria-hidden className="size-3" /> Verification Pending
                </span>
                <button
                  type="button"
                  className="vsl-btn-secondary px-2.5 py-1 text-xs disabled:opacity-50"
                  disabled={busy}
                  aria-busy={running === "resend"}
                  onClick={() =>
                    void run("resend", async () => {
                      await bridge.authResendVerification();
                      return "Verification email sent.";
                    }, false)
                  }
                >
                  {running === "resend" && <BusySpinner className="mr-1 inline size-3" />}Resend Verification
                </button>
              </>
            )}
            <button
              type="button"
              className="vsl-btn-secondary inline-flex items-center gap-1 px-2.5 py-1 text-xs disabled:opacity-50"
              disabled={busy}
              aria-busy={running === "refresh"}
              onClick={() =>
                void run("refresh", async () => {
                  await bridge.authRefreshSession();
                  await onRefresh();
                  return "Session refreshed and sealed locally.";
                }, false)
              }
            >
              {running === "refresh" ? <BusySpinner className="size-3" /> : <RefreshCw aria-hidden className="size-3" />} Refresh
            </button>
            <button
              type="button"
              className="vsl-btn-secondary inline-flex items-center gap-1 px-2.5 py-1 text-xs text-vsl-threat disabled:opacity-50"
              disabled={busy}
              aria-busy={running === "signout"}
              onClick={() =>
                void run("signout", async () => {
                  await bridge.authSignOut();
                  await onRefresh();
                  return null;
                }, false)
              }
            >
              {running === "signout" ? <BusySpinner className="size-3" /> : <LogOut aria-hidden className="size-3" />} Sign Out
            </button>
          </div>
        </div>
        <LocalAccountsLine host={authStatus.identity_emulator_host} />
        <p className="flex items-center gap-1.5 text-[11px] text-vsl-muted">
          <ShieldCheck aria-hidden className="size-3.5 shrink-0 text-vsl-accent-text" />
          <span>
            Session tokens sealed with AES-256-GCM in user-only local storage (<span className="font-mono">0600</span>).
            Local AI inference runs offline anytime.
          </span>
        </p>
        {notice && (
          <p role="status" className="text-xs text-vsl-accent-text">
            {notice}
          </p>
        )}
        {error && (
          <p role="alert" className="text-xs break-words text-vsl-threat">
            {error}
          </p>
        )}
      </div>
    );
  }

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    // The form's own checks (required, e-mail, length) run before any command;
    // the length is checked here too, since a browser checks it only after typing.
    const form = event.currentTarget;
    const passwordInput = form.querySelector<HTMLInputElement>("#auth-password");
    passwordInput?.setCustomValidity(
      passwordInput.value.length < minPasswordLength ? `Use at least ${minPasswordLength} characters.` : "",
    );
    if (!form.reportValidity()) return;
    void run("submit", async () => {
      if (mode === "login") {
        await bridge.authSignInEmail(email, password);
        await onRefresh();
        return "Signed in and saved session in encrypted user-only local storage.";
      }
      if (mode === "register") {
        await bridge.authSignUpEmail(email, password, fullName === "" ? null : fullName);
        await onRefresh();
        return "Account created. Check your inbox to verify your email address.";
      }
      await bridge.authSendPasswordReset(email);
      await onRefresh();
      return "Password reset email requested.";
    }, true);
  };

  const google = () =>
    void run("google", async () => {
      await bridge.authGoogleOAuthLogin();
      await onRefresh();
      return "Google sign-in completed and sealed in encrypted local storage.";
    }, true);

  const switchMode = (next: Mode) => {
    setMode(next);
    setError(null);
    setNotice(null);
  };

  const submitDisabled = busy || !authStatus.email_auth_configured;

  return (
    <div className="vsl-bento flex flex-col gap-4 p-5 sm:p-6">
      <div className="border-b border-vsl-border pb-4">
        <div role="group" aria-label="Account action" className="flex gap-1 rounded-[10px] bg-vsl-bg-elevated p-1">
          {modes.map(({ id, label }) => (
            <button
              key={id}
              type="button"
              aria-pressed={mode === id}
              onClick={() => switchMode(id)}
              className={`flex-1 rounded-lg px-2 py-1.5 text-xs font-medium ${
                mode === id
                  ? "border border-vsl-border bg-vsl-surface text-vsl-text shadow-sm"
                  : "border border-transparent text-vsl-muted hover:text-vsl-text"
              }`}
            >
              {label}
            </button>
          ))}
        </div>
      </div>

      <LocalAccountsLine host={authStatus.identity_emulator_host} />
      {authStatus.session_elsewhere && (
        <p className="flex items-center gap-1.5 text-[11px] text-vsl-warning">
          <Info aria-hidden className="size-3.5 shrink-0" />
          <span>{authStatus.session_elsewhere}</span>
        </p>
      )}
      <form className="flex flex-col gap-3" onSubmit={submit}>
        {mode === "register" && (
          <label className="flex flex-col gap-1.5">
            <span className="text-xs font-medium text-vsl-muted">Full Name</span>
            <input
              type="text"
              className="vsl-input w-full px-3 py-2 text-sm"
              placeholder="Jordan Rivera"
              autoComplete="name"
              value={fullName}
              onChange={(event) => setFullName(event.target.value)}
            />
          </label>
        )}
        <label className="flex flex-col gap-1.5">
          <span className="text-xs font-medium text-vsl-muted">Email Address</span>
          <input
            type="email"
            required
            className="vsl-input w-full px-3 py-2 text-sm"
            placeholder="you@example.com"
            autoComplete="email"
            value={email}
            onChange={(event) => setEmail(event.target.value)}
          />
        </label>
        {mode !== "reset" && (
          <div className="flex flex-col gap-1.5">
            <label htmlFor="auth-password" className="text-xs font-medium text-vsl-muted">
              Password
            </label>
            <div className="relative">
              <input
                id="auth-password"
                type={passwordShown ? "text" : "password"}
                required
                minLength={minPasswordLength}
                className="vsl-input w-full py-2 pr-10 pl-3 text-sm"
                placeholder="Enter password (min 6 characters)"
                autoComplete={mode === "login" ? "current-password" : "new-password"}
                value={password}
                onChange={(event) => {
                  event.target.setCustomValidity("");
                  setPassword(event.target.value);
                }}
              />
              <button
                type="button"
                aria-label={passwordShown ? "Hide password" : "Show password"}
                onClick={() => setPasswordShown((shown) => !shown)}
                className="absolute inset-y-0 right-0 flex w-9 items-center justify-center rounded-r-[10px] text-vsl-muted hover:text-vsl-text"
              >
                {passwordShown ? <EyeOff aria-hidden className="size-4" /> : <Eye aria-hidden className="size-4" />}
              </button>
            </div>
          </div>
        )}
        <button
          type="submit"
          disabled={submitDisabled}
          aria-busy={running === "submit"}
          className="vsl-btn-primary flex w-full items-center justify-center gap-2 px-3 py-2.5 text-sm disabled:opacity-50"
        >
          {running === "submit" ? <BusySpinner className="size-4" /> : <Mail aria-hidden className="size-4" />}
          {busy ? "Authenticating..." : submitLabels[mode]}
        </button>
      </form>

      {authStatus.google_oauth_configured && (
        <>
          <div className="flex items-center gap-3">
            <div className="h-px flex-1 bg-vsl-border" />
            <span className="font-mono text-[10px] text-vsl-dim uppercase">Or</span>
            <div className="h-px flex-1 bg-vsl-border" />
          </div>
          <button
            type="button"
            disabled={busy}
            aria-busy={running === "google"}
            onClick={google}
            className="vsl-btn-secondary flex w-full items-center justify-center gap-2 px-3 py-2.5 text-sm disabled:opacity-50"
          >
            {running === "google" ? <BusySpinner className="size-4" /> : <ExternalLink aria-hidden className="size-4" />}{" "}
            Continue with Google
          </button>
        </>
      )}

      {!authStatus.email_auth_configured && (
        <WarningBox>
          <p>Authentication service is unavailable in this build. Please reinstall or contact support.</p>
          {!statusError && authStatus.missing_fields.length > 0 && (
            <p className="mt-1">Missing identity-service settings: {authStatus.missing_fields.join(", ")}.</p>
          )}
        </WarningBox>
      )}
      {statusError && <ErrorBox>{statusError}</ErrorBox>}
      {notice && <NoticeBox>{notice}</NoticeBox>}
      {error && <ErrorBox>{error}</ErrorBox>}
    </div>
  );
}
