// The object that the desktop shell puts on the window before any page
// script runs. It holds the launch key out of reach of page code.
interface DovozNativeBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  setEventReceiver(receiver: ((event: string, payload: unknown) => void) | null): void;
}

interface Window {
  readonly __DOVOZ_IPC__?: DovozNativeBridge;
}
