// A stand-in for the core behind the alternative bridge: each command answers
// or rejects as the test scripts it, every call's exact argument record is
// kept, and events are sent on demand.
//
//   const core = startupBridge().install();
//   core.answer("auth_get_status", signedInStatus());
//   core.reject("get_benchmark_report", "Benchmark file unreadable");
//   const pending = core.hold("auth_sign_in_email");   // answer later
//   ...
//   expect(core.argsOf("auth_sign_in_email")).toEqual([{ email: "a@b.c", password: "secret1" }]);
//   core.emit("download-progress", { ... });
//   expect(core.reports).toEqual(["Cannot read properties of undefined"]);
import {
  sampleBenchmarkReport,
  sampleEngineStatus,
  sampleIdentity,
  sampleOllamaStatus,
  sampleSettings,
  signedOutStatus,
} from "./fixtures";

export interface RecordedCall {
  command: string;
  args: Record<string, unknown> | undefined;
}

type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface Held {
  resolve: (value?: unknown) => void;
  reject: (error: unknown) => void;
  // Resolves once the command has been called.
  called: Promise<Record<string, unknown> | undefined>;
}

// An answer the test gives later, for a handler that answers each call its own way.
export interface Deferred {
  promise: Promise<unknown>;
  resolve: (value?: unknown) => void;
  reject: (error: unknown) => void;
}

export function deferred(): Deferred {
  let resolve!: (value?: unknown) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<unknown>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

export class ScriptedBridge implements DovozAlternativeBridge {
  readonly calls: RecordedCall[] = [];
  // The page's error reports, in the order they came.
  readonly reports: string[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  // A fixed answer, or a function of the arguments (it may throw or return a promise).
  answer(command: string, value: unknown): this {
    this.handlers.set(command, typeof value === "function" ? (value as Handler) : () => value);
    return this;
  }

  // Rejects with the given value, as the core rejects with its error text.
  reject(command: string, error: unknown): this {
    this.handlers.set(command, () => Promise.reject(error));
    return this;
  }

  // Every call waits until the test settles it; for busy states and races.
  hold(command: string): Held {
    let resolve!: (value?: unknown) => void;
    let reject!: (error: unknown) => void;
    let markCalled!: (args: Record<string, unknown> | undefined) => void;
    const answer = new Promise<unknown>((yes, no) => {
      resolve = yes;
      reject = no;
    });
    const called = new Promise<Record<string, unknown> | undefined>((yes) => {
      markCalled = yes;
    });
    this.handlers.set(command, (args) => {
      markCalled(args);
      return answer;
    });
    return { resolve, reject, called };
  }

  invoke = async (command: string, args?: Record<string, unknown>): Promise<unknown> => {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    return handler(args);
  };

  listen = async (event: string, handler: (payload: unknown) => void): Promise<() => void> => {
    let handlers = this.listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      this.listeners.set(event, handlers);
    }
    handlers.add(handler);
    return () => {
      handlers.delete(handler);
    };
  };

  report = (text: string): void => {
    this.reports.push(text);
  };

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  // The argument records of every call of one command, in call order.
  argsOf(command: string): (Record<string, unknown> | undefined)[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  countOf(command: string): number {
    return this.argsOf(command).length;
  }

  install(): this {
    window.__DOVOZ_BRIDGE__ = this;
    return this;
  }
}

// A core that answers every start-up read: signed out, setup completed.
export function startupBridge(): ScriptedBridge {
  return new ScriptedBridge()
    .answer("get_app_identity", sampleIdentity())
    .answer("get_settings", sampleSettings())
    .answer("get_provider_catalog", [])
    .answer("list_activity_logs", [])
    .answer("verify_audit_chain", true)
    .answer("get_benchmark_report", sampleBenchmarkReport())
    .answer("get_engine_status", sampleEngineStatus())
    .answer("auth_get_status", signedOutStatus())
    .answer("detect_ollama", sampleOllamaStatus())
    .answer("list_credential_statuses", [])
    .answer("save_settings", (args: Record<string, unknown> | undefined) => args?.settings);
}
