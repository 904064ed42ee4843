import type { AgentChatResult, AgentChatTurn, ChatConversation, StoredChatMessage } from "../../bridge";

const titleLength = 42;

// White space collapsed; long prompts cut at 42 UTF-16 units and marked "…".
// A cut never splits a surrogate pair: half a character is not text the
// store can read back.
export function conversationTitle(text: string): string {
  const collapsed = text.replace(/\s+/g, " ").trim();
  if (collapsed === "") return "New conversation";
  if (collapsed.length <= titleLength) return collapsed;
  let end = titleLength;
  const last = collapsed.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${collapsed.slice(0, end)}…`;
}

export function userMessage(prompt: string, now: number): StoredChatMessage {
  return {
    id: `msg-${now}-u`,
    role: "user",
    content: prompt,
    timestamp_ms: now,
    model: null,
    provider: null,
    final_action: null,
    dovoz_model: null,
    latency_ms: null,
    withheld: false,
    proposals: [],
    inspection_summary: null,
  };
}

export const heldText = "Held for explicit user approval before dispatch.";
export const blockedText = "Blocked by Vorsel Doror security policy (fail-closed).";

// What the stored answer says: the model's answer, else the guard's reason,
// else the fixed text of the decision.
export function answerText(result: AgentChatResult): string {
  if (result.assistant_response != null) return result.assistant_response;
  if (result.pipeline.error_reason != null) return result.pipeline.error_reason;
  return result.pipeline.final_action === "REQUIRE_APPROVAL" ? heldText : blockedText;
}

export function assistantMessage(result: AgentChatResult, now: number): StoredChatMessage {
  const { pipeline } = result;
  return {
    id: `msg-${now}-a`,
    role: "assistant",
    content: answerText(result),
    timestamp_ms: now,
    model: result.provider_model,
    provider: result.generation_backend,
    final_action: pipeline.final_action,
    dovoz_model: `${pipeline.security_model} (${result.dovoz_backend})`,
    latency_ms: result.latency_ms,
    withheld: result.raw_response_suppressed || !result.provider_dispatched,
    proposals: result.policy_outcome?.proposals ?? [],
    inspection_summary: {
      dovoz_verdict: pipeline.dovoz_verdict,
      pii_spans: pipeline.pii_spans,
      fail_closed: pipeline.fail_closed,
      error_reason: pipeline.error_reason,
      response_inspection: result.response_inspection,
    },
  };
}

export function newConversation(first: StoredChatMessage): ChatConversation {
  const now = first.timestamp_ms;
  return { id: `conv-${now}`, title: conversationTitle(first.content), created_at_ms: now, updated_at_ms: now, messages: [first] };
}

export function appendMessage(conversation: ChatConversation, message: StoredChatMessage, now: number): ChatConversation {
  return { ...conversation, updated_at_ms: now, messages: [...conversation.messages, message] };
}

export const historyOf = (conversation: ChatConversation): AgentChatTurn[] =>
  conversation.messages.map(({ role, content }) => ({ role, content }));

// The list stays newest first; a stored copy replaces the one with its id.
export function upsertConversation(list: ChatConversation[], stored: ChatConversation): ChatConversation[] {
  return [stored, ...list.filter((entry) => entry.id !== stored.id)].sort((a, b) => b.updated_at_ms - a.updated_at_ms);
}

export function searchConversations(list: ChatConversation[], search: string): ChatConversation[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return list;
  return list.filter(
    (entry) =>
      entry.title.toLowerCase().includes(needle) ||
      entry.messages.some((message) => message.content.toLowerCase().includes(needle)),
  );
}
