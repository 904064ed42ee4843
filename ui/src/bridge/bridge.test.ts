import { describe, expect, it, vi } from "vitest";
import { ScriptedBridge } from "../../test/scriptedBridge";
import { bridge } from "./index";
import { cases, subscriptions } from "./wrapperCases";

const settings = { theme: "light" } as never;

describe("command wrappers", () => {
  it.each(cases)("%s", async (_name, call, command, args) => {
    const core = new ScriptedBridge().answer(command, { answered: command }).install();
    await expect(call()).resolves.toEqual({ answered: command });
    expect(core.calls).toEqual([{ command, args }]);
  });

  it("cover every wrapper the bridge exports", () => {
    const covered = new Set([...cases.map(([name]) => name.split(" ")[0]), ...subscriptions.map(([name]) => name)]);
    expect(Object.keys(bridge).filter((name) => !covered.has(name))).toEqual([]);
    expect([...covered].filter((name) => !(name in bridge))).toEqual([]);
  });

  it("spell the 49 commands, one each", () => {
    expect(new Set(cases.map(([, , command]) => command)).size).toBe(49);
  });

  it("reject with the core's text unchanged", async () => {
    new ScriptedBridge().reject("save_settings", "Failed persisting settings: disk full").install();
    await expect(bridge.saveSettings(settings)).rejects.toBe("Failed persisting settings: disk full");
  });

  it("without any bridge every command fails", async () => {
    await expect(bridge.getIdentity()).rejects.toBeTruthy();
  });
});

describe("subscriptions", () => {
  it.each(subscriptions)("%s delivers %s payloads until it ends", async (_name, subscribe, event) => {
    const core = new ScriptedBridge().install();
    const received = vi.fn();
    const stop = await subscribe(received as never);
    core.emit(event, { n: 1 });
    core.emit("chat-stream-progress", { n: 2 });
    stop();
    core.emit(event, { n: 3 });
    expect(received.mock.calls).toEqual([[{ n: 1 }]]);
    expect(core.listenerCount(event)).toBe(0);
  });

  it("are inert without a bridge, or with one that cannot listen", async () => {
    const stop = await bridge.onChatStream(() => {});
    expect(() => stop()).not.toThrow();
    window.__DOVOZ_BRIDGE__ = { invoke: async () => null };
    const other = await bridge.onDownloadProgress(() => {});
    expect(() => other()).not.toThrow();
  });
});
