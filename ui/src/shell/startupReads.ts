import {
  bridge,
  type AppIdentity,
  type AppSettings,
  type AuthStatusReport,
  type BenchmarkReport,
  type EngineStatusReport,
  type ProviderProfile,
  type SecurityActivityEntry,
} from "../bridge";

// Identity, settings, provider catalogue, activity log, chain check, benchmark report.
export type CoreReads = [
  AppIdentity,
  AppSettings,
  ProviderProfile[] | null,
  SecurityActivityEntry[] | null,
  boolean | null,
  BenchmarkReport | null,
];

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

// One round of the shell's start-up reads, sent as it is made: the core's
// state and the sign-in status, which the gate waits for, and the engine's
// status, which it does not. The gate's answers are also kept as they come,
// so a render made after them can start from them.
export class StartupReads {
  readonly core: Promise<CoreReads>;
  readonly engine: Promise<EngineStatusReport | null>;
  readonly auth: Promise<AuthStatusReport | null>;
  coreOutcome: Outcome<CoreReads> | null = null;
  authOutcome: Outcome<AuthStatusReport | null> | null = null;

  constructor() {
    this.core = Promise.all([
      bridge.getIdentity(),
      bridge.getSettings(),
      bridge.getProviderCatalog(),
      bridge.listActivityLogs(),
      bridge.verifyAuditChain(),
      bridge.getBenchmarkReport(),
    ]);
    this.engine = bridge.getEngineStatus();
    this.auth = bridge.authGetStatus();
    this.core.then(
      (value) => (this.coreOutcome = { ok: true, value }),
      (error: unknown) => (this.coreOutcome = { ok: false, error }),
    );
    this.auth.then(
      (value) => (this.authOutcome = { ok: true, value }),
      (error: unknown) => (this.authOutcome = { ok: false, error }),
    );
    // Its failure is handled by whoever reads it; until then it is not unhandled.
    this.engine.catch(() => {});
  }

  // Resolves once the gate's reads have all answered or after the wait,
  // whichever comes first. Never rejects.
  settledWithin(milliseconds: number): Promise<void> {
    return settledOrWaited(Promise.allSettled([this.core, this.auth]), milliseconds);
  }
}

// Resolves once the work has settled (answered or failed) or after the wait,
// whichever comes first. Never rejects.
export function settledOrWaited(work: Promise<unknown>, milliseconds: number): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const waited = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, milliseconds);
  });
  const settled = work.then(
    () => clearTimeout(timer),
    () => clearTimeout(timer),
  );
  return Promise.race([settled, waited]);
}
