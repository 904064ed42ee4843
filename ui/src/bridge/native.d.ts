// The object that the desktop shell puts on the window before any page
// script runs. It holds the launch key out of reach of page code.
interface DovozNativeBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  setEventReceiver(receiver: ((event: string, payload: unknown) => void) | null): void;
}

// The shell's report channel, put beside the bridge in the same way: a
// report goes to the application's log and gets no answer.
interface DovozNativeReport {
  report(text: string): void;
}

// Another way into the core, for running the interface outside the window
// (a browser against the test relay, or component tests): when present, every
// command and subscription goes to it instead of the shell's bridge.
interface DovozAlternativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen?(event: string, handler: (payload: unknown) => void): Promise<() => void> | (() => void);
  // Takes the page's error reports where the core behind it keeps a log.
  report?(text: string): void;
}

interface Window {
  readonly __DOVOZ_IPC__?: DovozNativeBridge;
  readonly __DOVOZ_REPORT__?: DovozNativeReport;
  __DOVOZ_BRIDGE__?: DovozAlternativeBridge;
}
