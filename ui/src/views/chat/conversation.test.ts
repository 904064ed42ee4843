import { describe, expect, it } from "vitest";
import { sampleConversation, sampleMessage } from "../../../test/chatFixtures";
import { conversationTitle, searchConversations, upsertConversation } from "./conversation";

describe("conversationTitle", () => {
  it.each([
    ["", "New conversation"],
    [" \t\n ", "New conversation"],
    ["Hello\t\tthere\n\nfriend ", "Hello there friend"],
    ["a".repeat(42), "a".repeat(42)],
    ["b".repeat(50), `${"b".repeat(42)}…`],
    // The 42nd unit is the first half of an emoji: the cut goes before it.
    [`${"c".repeat(41)}😀tail`, `${"c".repeat(41)}…`],
    [`${"d".repeat(40)}😀tail`, `${"d".repeat(40)}😀…`],
  ])("%j gives %j", (text, title) => {
    expect(conversationTitle(text)).toBe(title);
  });
});

describe("the conversation list", () => {
  const talk = (id: string, updated: number, title: string, content = "") =>
    sampleConversation({ id, title, updated_at_ms: updated, messages: [sampleMessage({ content })] });

  it("keeps newest first when a stored copy replaces its entry", () => {
    const list = [talk("a", 30, "A"), talk("b", 20, "B"), talk("c", 10, "C")];
    expect(upsertConversation(list, talk("c", 40, "C2")).map((entry) => entry.title)).toEqual(["C2", "A", "B"]);
    expect(upsertConversation(list, talk("d", 25, "D")).map((entry) => entry.id)).toEqual(["a", "d", "b", "c"]);
  });

  it.each([
    ["", ["a", "b"]],
    ["  ROUTER ", ["a"]],
    ["secret", ["b"]],
    ["nothing", []],
  ])("search %j keeps %j", (search, ids) => {
    const list = [talk("a", 2, "Router setup", "hi"), talk("b", 1, "Other", "My Secret plan")];
    expect(searchConversations(list, search).map((entry) => entry.id)).toEqual(ids);
  });
});
