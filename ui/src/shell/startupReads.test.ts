import { afterEach, describe, expect, it, vi } from "vitest";
import { signedOutStatus } from "../../test/fixtures";
import { startupBridge } from "../../test/scriptedBridge";
import { StartupReads } from "./startupReads";

describe("the first round of start-up reads", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("settles as soon as the gate's reads have answered, and keeps the answers", async () => {
    startupBridge().install();
    const reads = new StartupReads();
    await reads.settledWithin(60_000);
    expect(reads.coreOutcome?.ok).toBe(true);
    expect(reads.authOutcome).toEqual({ ok: true, value: signedOutStatus() });
  });

  it("keeps a failure as the core's text", async () => {
    startupBridge().reject("verify_audit_chain", "Chain unreadable").install();
    const reads = new StartupReads();
    await reads.settledWithin(60_000);
    expect(reads.coreOutcome).toEqual({ ok: false, error: "Chain unreadable" });
  });

  it("stops waiting after the wait when a read hangs, and records it once it answers", async () => {
    vi.useFakeTimers();
    const core = startupBridge();
    const auth = core.hold("auth_get_status");
    core.install();
    const reads = new StartupReads();
    let done = false;
    void reads.settledWithin(200).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(199);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(reads.authOutcome).toBeNull();
    auth.resolve(signedOutStatus());
    await vi.runAllTimersAsync();
    expect(reads.authOutcome).toEqual({ ok: true, value: signedOutStatus() });
  });
});
