// The shell's command module: one call to the native core. Resolves with the
// command's JSON result; rejects with its error text, a plain string.
export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  const native = window.__DOVOZ_IPC__;
  if (!native) return Promise.reject("The desktop bridge is not available");
  return native.invoke(command, args ?? {}) as Promise<T>;
}
