import { afterEach, describe, expect, it, vi } from "vitest";
import { reportInterfaceError } from "./report";

// Puts the shell's report channel on the window, as the shell's script does.
function installNativeReport(report: (text: string) => void) {
  Object.defineProperty(window, "__DOVOZ_REPORT__", { value: { report }, configurable: true });
}

afterEach(() => {
  Reflect.deleteProperty(window, "__DOVOZ_REPORT__");
});

describe("an error report", () => {
  it("goes to the shell's channel, to a bridge standing in that takes reports, or else to the console", () => {
    const console = vi.spyOn(globalThis.console, "error").mockImplementation(() => {});
    const native = vi.fn();
    installNativeReport(native);
    reportInterfaceError("in the window");
    expect(native).toHaveBeenCalledWith("in the window");

    // A bridge standing in for the shell takes the report instead.
    const alternative = vi.fn();
    window.__DOVOZ_BRIDGE__ = { invoke: async () => null, report: alternative };
    reportInterfaceError("in a test");
    expect(alternative).toHaveBeenCalledWith("in a test");

    // The test relay has no report channel, and the shell's is not its way into the core.
    window.__DOVOZ_BRIDGE__ = { invoke: async () => null };
    reportInterfaceError("in a browser");
    // A channel that throws loses nothing.
    Reflect.deleteProperty(window, "__DOVOZ_BRIDGE__");
    installNativeReport(() => {
      throw new Error("channel closed");
    });
    reportInterfaceError("while closing");
    Reflect.deleteProperty(window, "__DOVOZ_REPORT__");
    reportInterfaceError("with no shell at all");

    expect(native).toHaveBeenCalledTimes(1);
    expect(alternative).toHaveBeenCalledTimes(1);
    expect(console.mock.calls).toEqual([
      ["interface error: in a browser"],
      ["interface error: while closing"],
      ["interface error: with no shell at all"],
    ]);
  });

  it.each([
    ["a long text is cut", "x".repeat(5000), "x".repeat(2000)],
    ["a cut through a surrogate pair leaves no half behind", "x".repeat(1999) + "🛡", "x".repeat(1999) + "\uFFFD"],
    ["lone surrogates become the replacement character", "a\uD800b\uDC00c🛡", "a\uFFFDb\uFFFDc🛡"],
  ])("%s, so the core reads well-formed text", (_label, text, sent) => {
    const native = vi.fn();
    installNativeReport(native);
    reportInterfaceError(text);
    expect(native).toHaveBeenCalledWith(sent);
  });
});
