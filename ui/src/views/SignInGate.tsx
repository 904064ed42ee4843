import { Cpu, Lock, Moon, ShieldCheck, Sun } from "lucide-react";
import { memo } from "react";
import type { AppIdentity, AppSettings, AuthStatusReport } from "../bridge";
import { AuthPanel } from "../components/AuthPanel";
import { BrandMark } from "../components/BrandMark";

interface SignInGateProps {
  identity: AppIdentity;
  settings: AppSettings;
  authStatus: AuthStatusReport;
  authStatusError?: string | null;
  onRefreshAuth: () => Promise<void>;
  onToggleTheme: () => void;
}

const promises = [
  {
    icon: <Cpu aria-hidden className="size-4 shrink-0 text-vsl-accent-text" />,
    title: "Built-In Local Runtime",
    text: "Agent 1.7B runs directly on the CPU via embedded llama.cpp — no prompt ever leaves this computer in Local-Only mode.",
  },
  {
    icon: <ShieldCheck aria-hidden className="size-4 shrink-0 text-vsl-info" />,
    title: "Fail-Closed Security Inspection",
    text: "Every prompt, tool proposal, and response passes strict Doror 4B classification and deterministic PII/secret redaction.",
  },
  {
    icon: <Lock aria-hidden className="size-4 shrink-0 text-vsl-accent-text" />,
    title: "Encrypted Local Sessions & Zero Telemetry",
    text: "Sign-in sessions are AES-256-GCM encrypted in user-only storage without keyring password prompts; optional BYOK keys stay in the system keyring. Analytics remain permanently disabled.",
  },
];

// Kept from drawing again while the shell takes in answers the page does not
// show (the engine's status, Ollama's), most of them during the first screen.
export const SignInGate = memo(function SignInGate({
  identity,
  settings,
  authStatus,
  authStatusError,
  onRefreshAuth,
  onToggleTheme,
}: SignInGateProps) {
  // Names the stored choice, not the resolved one: "system" reads "Light".
  const light = settings.theme === "light";
  return (
    <div className="flex min-h-full flex-col bg-vsl-bg">
      <header className="vsl-sidebar flex items-center justify-between gap-4 border-b px-6 py-4">
        <BrandMark subtitle={identity.tagline} />
        <div className="flex items-center gap-2">
          <span className="hidden rounded-full border border-vsl-border bg-vsl-surface px-2.5 py-1 text-[11px] text-vsl-muted sm:inline">
            {identity.release_stage} • v{identity.version}
          </span>
          <button
            type="button"
            aria-label={`${light ? "Dark" : "Light"} (toggle color theme)`}
            onClick={onToggleTheme}
            className="vsl-btn-secondary inline-flex items-center gap-1.5 px-2.5 py-1.5 text-xs"
          >
            {light ? <Moon aria-hidden className="size-3.5" /> : <Sun aria-hidden className="size-3.5" />}
            {light ? "Dark" : "Light"}
          </button>
        </div>
      </header>
      <main className="mx-auto flex w-full max-w-[1024px] flex-1 items-center p-6 sm:p-10">
        <div className="grid w-full gap-8 lg:grid-cols-2">
          <section className="flex flex-col gap-4">
            <span className="inline-flex w-fit items-center gap-1.5 rounded-full border border-vsl-accent-text/35 bg-vsl-accent/10 px-2.5 py-1 text-[11px] text-vsl-accent-text">
              <Lock aria-hidden className="size-3" /> Operator Sign-In Required
            </span>
            <h1 className="text-3xl leading-tight font-semibold tracking-tight text-vsl-text sm:text-4xl">
              {identity.tagline}
            </h1>
            <p className="max-w-[448px] text-sm text-vsl-muted">
              Sign in with your Vorsel account to unlock protected local inference, inspect prompts with{" "}
              <strong className="font-semibold text-vsl-text">Vorsel Doror 4B</strong>, and manage encrypted workspace
              credentials.
            </p>
            <div className="flex flex-col gap-2">
              {promises.map((item) => (
                <div key={item.title} className="vsl-card flex items-start gap-3 p-3">
                  {item.icon}
                  <div>
                    <div className="text-xs font-semibold text-vsl-text">{item.title}</div>
                    <div className="text-[11px] text-vsl-muted">{item.text}</div>
                  </div>
                </div>
              ))}
            </div>
          </section>
          <section aria-label="Account">
            <AuthPanel authStatus={authStatus} onRefresh={onRefreshAuth} statusError={authStatusError} />
          </section>
        </div>
      </main>
    </div>
  );
});
