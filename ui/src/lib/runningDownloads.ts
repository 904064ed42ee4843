// Downloads started from the interface whose start command has not answered
// yet, by model id. A view that is left and opened again while its download
// runs waits for the same command instead of offering a second start.
const running = new Map<string, Promise<unknown>>();

export function trackDownload<T>(modelId: string, started: Promise<T>): Promise<T> {
  running.set(modelId, started);
  const forget = () => {
    if (running.get(modelId) === started) running.delete(modelId);
  };
  started.then(forget, forget);
  return started;
}

export function runningDownload(modelId: string): Promise<unknown> | null {
  return running.get(modelId) ?? null;
}

// For tests that leave a download waiting.
export function forgetRunningDownloads(): void {
  running.clear();
}
