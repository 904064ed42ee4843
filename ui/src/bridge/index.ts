// The command layer: the only place in the interface that names a command or
// an event. Views call these wrappers; the shell's bridge modules load on
// first use.
export interface AppIdentity {
  company: string;
  application_name: string;
  default_agent_model: string;
  default_security_model: string;
  release_stage: string;
  tagline: string;
  version: string;
  autonomous_execution_enabled: boolean;
}

export type Unsubscribe = () => void;

async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const core = await import("./core");
  return core.invoke<T>(command, args);
}

async function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  if (!window.__DOVOZ_IPC__) return () => {};
  const events = await import("./event");
  const stop = await events.listen<T>(event, handler);
  return () => {
    void stop();
  };
}

export const bridge = {
  getIdentity: () => invoke<AppIdentity>("get_app_identity"),
  subscribe,
};
