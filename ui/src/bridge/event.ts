// The shell's event module. The native side sends only the events this page
// listens to; each handler receives the event's payload.
export type EventHandler<T> = (payload: T) => void;

const listeners = new Map<string, Set<EventHandler<unknown>>>();
let receiving = false;

function deliver(event: string, payload: unknown) {
  const handlers = listeners.get(event);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(error);
    }
  }
}

export async function listen<T>(event: string, handler: EventHandler<T>): Promise<() => Promise<void>> {
  const native = window.__DOVOZ_IPC__;
  if (!native) return async () => {};
  if (!receiving) {
    native.setEventReceiver(deliver);
    receiving = true;
  }
  let handlers = listeners.get(event);
  const first = !handlers;
  if (!handlers) {
    handlers = new Set();
    listeners.set(event, handlers);
  }
  handlers.add(handler as EventHandler<unknown>);
  if (first) await native.invoke("event:listen", { event });
  return () => unlisten(event, handler);
}

export async function unlisten<T>(event: string, handler: EventHandler<T>): Promise<void> {
  const handlers = listeners.get(event);
  if (!handlers || !handlers.delete(handler as EventHandler<unknown>)) return;
  if (handlers.size > 0) return;
  listeners.delete(event);
  const native = window.__DOVOZ_IPC__;
  if (native) await native.invoke("event:unlisten", { event });
}
