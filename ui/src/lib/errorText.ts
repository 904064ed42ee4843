// The text of a failed command: the core rejects with a plain string, which
// is shown exactly as it came.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
