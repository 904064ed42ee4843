import type { AppSettings } from "../bridge";

const engineFields = [
  "inference_backend",
  "ollama_endpoint",
  "active_security_model",
  "context_length",
  "prefer_metal_gpu",
  "low_memory_mode",
] as const satisfies readonly (keyof AppSettings)[];

// Whether a save changes what the engine status reports.
export function concernsEngine(before: AppSettings | null, after: AppSettings): boolean {
  return before === null || engineFields.some((field) => before[field] !== after[field]);
}

// Whether a save changes which Ollama daemon is asked.
export function concernsOllama(before: AppSettings | null, after: AppSettings): boolean {
  return (
    before === null ||
    before.ollama_endpoint !== after.ollama_endpoint ||
    before.inference_backend !== after.inference_backend
  );
}

// A form hands in the fields it edits; everything else keeps its current
// value, so a theme switched elsewhere since the form was filled stays.
export function mergeSettings(current: AppSettings | null, changes: Partial<AppSettings>): AppSettings {
  return { ...(current ?? {}), ...changes } as AppSettings;
}
