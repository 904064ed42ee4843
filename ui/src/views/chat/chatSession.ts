import { createContext, useContext } from "react";
import { bridge, type ChatConversation, type ChatStreamDeltaEvent, type Unsubscribe } from "../../bridge";
import type { Refresh } from "../../lib/callbacks";
import { errorText } from "../../lib/errorText";
import type { DraftStore } from "../../lib/drafts";
import { StreamBuffer } from "./streamBuffer";
import { appendMessage, assistantMessage, historyOf, newConversation, userMessage } from "./conversation";

export interface ApprovalCard {
  prompt: string;
  challengeId: string;
}

export interface TurnState {
  // Between a send and its request: the first save is running.
  starting: boolean;
  // The request in flight; the view is busy while it is set.
  requestId: string | null;
  approving: boolean;
  pendingApproval: ApprovalCard | null;
  error: string | null;
  // The last finished answer, for assistive technology; seq changes once per answer.
  announcement: { seq: number; text: string } | null;
}

// What a turn needs from the view that starts it.
export interface TurnContext {
  conversation: ChatConversation | null;
  providerId: string;
  providerModel: string;
  onLogsUpdated: Refresh;
  onRefreshEngine: Refresh;
}

// The composer draft a send came from, forgotten once the first save succeeded.
export interface ComposerSource {
  drafts: DraftStore;
  key: string;
  typed: string;
}

const idle: TurnState = {
  starting: false,
  requestId: null,
  approving: false,
  pendingApproval: null,
  error: null,
  announcement: null,
};

// The chat turn in flight, kept outside the view: the view is unmounted when
// the person switches views, but the turn goes on, and the view finds it
// again (busy, with its streamed text) when it comes back. Only one turn
// runs at a time for the whole page, so a result is always appended to the
// latest stored copy of its conversation.
export class ChatSession {
  readonly stream: StreamBuffer;
  private state: TurnState = idle;
  private readonly listeners = new Set<() => void>();
  private readonly savedListeners = new Set<(stored: ChatConversation) => void>();
  // Conversations this session stored, newest copy of each.
  private readonly stored = new Map<string, ChatConversation>();
  // Read by the stream listener, so events are matched against the live id.
  private liveRequestId: string | null = null;
  private streamUsers = 0;
  private streamSubscription: Promise<Unsubscribe> | null = null;

  constructor(stream = new StreamBuffer()) {
    this.stream = stream;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): TurnState => this.state;

  get busy(): boolean {
    return this.state.starting || this.state.requestId !== null;
  }

  // Called with every conversation the session stores.
  onSaved(listener: (stored: ChatConversation) => void): () => void {
    this.savedListeners.add(listener);
    return () => {
      this.savedListeners.delete(listener);
    };
  }

  // A list read from the core, with this session's newer copies put in: a
  // list answered before a save finished must not hide that save.
  withStored(list: ChatConversation[]): ChatConversation[] {
    const merged = list.map((entry) => {
      const mine = this.stored.get(entry.id);
      return mine && mine.updated_at_ms >= entry.updated_at_ms && mine.messages.length >= entry.messages.length
        ? mine
        : entry;
    });
    const listed = new Set(list.map((entry) => entry.id));
    for (const mine of this.stored.values()) if (!listed.has(mine.id)) merged.push(mine);
    return merged.sort((a, b) => b.updated_at_ms - a.updated_at_ms);
  }

  forget(conversationId: string): void {
    this.stored.delete(conversationId);
  }

  setError(error: string | null): void {
    this.update({ error });
  }

  dismissApproval(): void {
    this.update({ pendingApproval: null });
  }

  // "New Chat": no card, no error.
  clearNotices(): void {
    this.update({ pendingApproval: null, error: null });
  }

  // Keeps the "chat-stream" subscription while anyone needs it: the view
  // while it is shown, and each turn while it runs.
  holdStream(): () => void {
    this.streamUsers += 1;
    if (!this.streamSubscription)
      this.streamSubscription = bridge.onChatStream(this.onStreamEvent).catch(() => () => {});
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.streamUsers -= 1;
      if (this.streamUsers > 0 || !this.streamSubscription) return;
      const subscription = this.streamSubscription;
      this.streamSubscription = null;
      void subscription.then((stop) => stop());
    };
  }

  cancel(): void {
    const requestId = this.state.requestId;
    if (requestId) bridge.cancelChatGeneration(requestId).catch(() => {});
  }

  // Sends a prompt: the composer's (with its source), a suggestion, a
  // regenerated or an approved one. Resolves when the turn has ended.
  async send(prompt: string, context: TurnContext, options: { challengeId?: string; composer?: ComposerSource } = {}) {
    const text = prompt.trim();
    if (text === "" || this.busy) return;
    this.update({ starting: true, error: null, pendingApproval: null });
    const now = Date.now();
    const message = userMessage(text, now);
    const draft = context.conversation
      ? appendMessage(context.conversation, message, now)
      : newConversation(message);
    let saved: ChatConversation;
    try {
      saved = await this.save(draft);
    } catch (failure) {
      // Nothing was sent; the composer keeps its text.
      this.update({ starting: false, error: errorText(failure) });
      return;
    }
    if (options.composer) options.composer.drafts.deleteIf(options.composer.key, options.composer.typed);
    await this.run(saved, text, context, options.challengeId ?? null);
  }

  // Asks the same question again: the trailing answer goes, the last prompt
  // is sent once more.
  async regenerate(context: TurnContext) {
    const conversation = context.conversation;
    if (!conversation || this.busy) return;
    const lastPrompt = [...conversation.messages].reverse().find((entry) => entry.role === "user");
    if (!lastPrompt) return;
    this.update({ starting: true });
    let shortened = conversation;
    const trailing = conversation.messages[conversation.messages.length - 1];
    try {
      if (trailing?.role === "assistant")
        shortened = await this.save({ ...conversation, messages: conversation.messages.slice(0, -1) });
    } catch (failure) {
      this.update({ starting: false, error: errorText(failure) });
      return;
    }
    this.update({ starting: false });
    await this.send(lastPrompt.content, { ...context, conversation: shortened });
  }

  async approve(card: ApprovalCard, context: TurnContext) {
    if (this.busy || this.state.approving) return;
    this.update({ approving: true, error: null });
    try {
      await bridge.approvePendingAction(card.challengeId);
    } catch (failure) {
      // The prompt is not sent again and the card stays.
      this.update({ approving: false, error: errorText(failure) });
      return;
    }
    this.update({ approving: false });
    await this.send(card.prompt, context, { challengeId: card.challengeId });
  }

  private async run(saved: ChatConversation, prompt: string, context: TurnContext, challengeId: string | null) {
    const requestId = `req-${Date.now()}`;
    const releaseStream = this.holdStream();
    this.liveRequestId = requestId;
    this.stream.reset();
    this.update({ starting: false, requestId });
    try {
      // The listener must be in place before the first chunk can come.
      await this.streamSubscription;
      const result = await bridge.runProtectedAgentChat({
        requestId,
        history: historyOf(saved),
        providerId: context.providerId,
        providerModel: context.providerModel,
        includeTools: true,
        approvalChallengeId: challengeId,
      });
      if (result.pipeline.final_action === "REQUIRE_APPROVAL" && result.pipeline.pending_challenge_id)
        this.update({ pendingApproval: { prompt, challengeId: result.pipeline.pending_challenge_id } });
      const answer = assistantMessage(result, Date.now());
      await this.save(appendMessage(saved, answer, Date.now()));
      const seq = (this.state.announcement?.seq ?? 0) + 1;
      this.update({ announcement: { seq, text: `Vorsel Assistant answered: ${answer.content}` } });
      await Promise.all([context.onLogsUpdated(), context.onRefreshEngine()]);
    } catch (failure) {
      this.update({ error: errorText(failure) });
    } finally {
      this.liveRequestId = null;
      this.stream.reset();
      releaseStream();
      this.update({ requestId: null });
    }
  }

  private async save(conversation: ChatConversation): Promise<ChatConversation> {
    const stored = (await bridge.saveConversation(conversation)) ?? conversation;
    this.stored.set(stored.id, stored);
    for (const listener of [...this.savedListeners]) listener(stored);
    return stored;
  }

  private onStreamEvent = (event: ChatStreamDeltaEvent) => {
    if (!event || event.request_id !== this.liveRequestId || event.done || !event.chunk) return;
    this.stream.append(event.chunk);
  };

  private update(changes: Partial<TurnState>): void {
    this.state = { ...this.state, ...changes };
    for (const listener of [...this.listeners]) listener();
  }
}

// One session for the page; tests hand in their own.
export const ChatSessionContext = createContext(new ChatSession());

export const useChatSession = () => useContext(ChatSessionContext);
