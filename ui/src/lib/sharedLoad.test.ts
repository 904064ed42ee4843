import { describe, expect, it } from "vitest";
import { sharedLoad } from "./sharedLoad";

// A load whose answers the test settles one by one.
function scriptedLoad() {
  const pending: { resolve: (value: string) => void; reject: (error: Error) => void }[] = [];
  const load = () =>
    new Promise<string>((resolve, reject) => {
      pending.push({ resolve, reject });
    });
  return { load, pending };
}

describe("a shared load", () => {
  it("runs once for callers that overlap and keeps a success", async () => {
    const { load, pending } = scriptedLoad();
    const code = sharedLoad(load);
    const first = code();
    expect(code()).toBe(first);
    pending[0].resolve("chunk");
    await expect(first).resolves.toBe("chunk");
    await expect(code()).resolves.toBe("chunk");
    expect(pending).toHaveLength(1);
  });

  it("starts over after a failure, and the failure still reaches the callers that shared it", async () => {
    const { load, pending } = scriptedLoad();
    const code = sharedLoad(load);
    const first = code();
    const overlapping = code();
    pending[0].reject(new Error("Failed to fetch dynamically imported module"));
    await expect(first).rejects.toThrow("Failed to fetch dynamically imported module");
    await expect(overlapping).rejects.toThrow("Failed to fetch dynamically imported module");

    const second = code();
    expect(pending).toHaveLength(2);
    pending[1].resolve("chunk");
    await expect(second).resolves.toBe("chunk");
    await expect(code()).resolves.toBe("chunk");
    expect(pending).toHaveLength(2);
  });
});
