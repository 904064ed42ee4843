// The object that the desktop shell puts on the window before any page
// script runs. It holds the launch key out of reach of page code.
interface DovozNativeBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  setEventReceiver(receiver: ((event: string, payload: unknown) => void) | null): void;
}

// Another way into the core, for running the interface outside the window
// (a browser against the test relay, or component tests): when present, every
// command and subscription goes to it instead of the shell's bridge.
interface DovozAlternativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen?(event: string, handler: (payload: unknown) => void): Promise<() => void> | (() => void);
}

interface Window {
  readonly __DOVOZ_IPC__?: DovozNativeBridge;
  __DOVOZ_BRIDGE__?: DovozAlternativeBridge;
}
