import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatConversation, StoredChatMessage } from "../bridge";
import {
  heldResult,
  sampleAgentResult,
  sampleConversation,
  sampleMessage,
  sampleOllamaModel,
  samplePolicyOutcome,
  sampleProposal,
  sampleProviders,
  sampleReport,
} from "../../test/chatFixtures";
import { sampleEngineStatus, sampleOllamaStatus, sampleSettings } from "../../test/fixtures";
import { freshMemory, WithMemory, type Memory } from "../../test/memory";
import { ScriptedBridge } from "../../test/scriptedBridge";
import { ChatView, type ChatViewProps } from "./ChatView";

const now = 1_760_000_000_000;

// A core that stores conversations as given and answers each turn with a plain answer.
function chatCore(stored: ChatConversation[] = []): ScriptedBridge {
  return new ScriptedBridge()
    .answer("list_conversations", stored)
    .answer("save_conversation", (args?: Record<string, unknown>) => args?.conversation)
    .answer("run_protected_agent_chat", sampleAgentResult())
    .answer("cancel_chat_generation", true)
    .install();
}

function renderChat(changes: Partial<ChatViewProps> = {}, memory: Memory = freshMemory()) {
  const props: ChatViewProps = {
    settings: sampleSettings(),
    engineStatus: sampleEngineStatus(),
    ollama: null,
    providers: sampleProviders(),
    credentials: [],
    discoveredModelsByProvider: {},
    onLogsUpdated: vi.fn().mockResolvedValue(undefined),
    onRefreshEngine: vi.fn().mockResolvedValue(undefined),
    onUpdateSettings: vi.fn().mockImplementation(async (fields) => sampleSettings(fields)),
    onNavigatePrivacy: vi.fn(),
    ...changes,
  };
  const view = () => (
    <WithMemory memory={memory}>
      <ChatView {...props} />
    </WithMemory>
  );
  const rendered = render(view());
  return {
    props,
    memory,
    user: userEvent.setup(),
    unmount: rendered.unmount,
    // Another visit to the view: a new mount with the page's same memory.
    remount: () => {
      rendered.unmount();
      return render(view());
    },
  };
}

const composer = () => screen.getByRole("textbox", { name: "Message" });
const stream = () => screen.queryByRole("region", { name: "Answer in progress" });

async function typeAndSend(user: ReturnType<typeof userEvent.setup>, text: string) {
  await user.type(composer(), text);
  await user.keyboard("{Enter}");
}

const streamEvent = (request_id: string, chunk: string, done = false) => ({ request_id, chunk, done, cancelled: false });

beforeEach(() => {
  vi.spyOn(Date, "now").mockReturnValue(now);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("sending a prompt", () => {
  it("saves the prompt, sends the stored history with a fresh request id and tools, and stores the answer", async () => {
    const core = chatCore();
    // The store redacts what it keeps; the turn must carry the stored text.
    core.answer("save_conversation", (args?: Record<string, unknown>) => {
      const conversation = args?.conversation as ChatConversation;
      return {
        ...conversation,
        messages: conversation.messages.map((m) => ({ ...m, content: m.content.replace("4111 1111 1111 1111", "[CARD_REDACTED]") })),
      };
    });
    const { user, props } = renderChat();
    await typeAndSend(user, "  Pay with 4111 1111 1111 1111  ");

    await screen.findByText("Hello from the agent");
    const [first, second] = core.argsOf("save_conversation").map((args) => args?.conversation as ChatConversation);
    const user1 = sampleMessage({ id: `msg-${now}-u`, content: "Pay with 4111 1111 1111 1111", timestamp_ms: now });
    expect(first).toEqual({
      id: `conv-${now}`,
      title: "Pay with 4111 1111 1111 1111",
      created_at_ms: now,
      updated_at_ms: now,
      messages: [user1],
    });
    expect(core.argsOf("run_protected_agent_chat")).toEqual([
      {
        requestId: `req-${now}`,
        history: [{ role: "user", content: "Pay with [CARD_REDACTED]" }],
        providerId: "built_in",
        providerModel: "vorsel-guard-agent-1.7b",
        includeTools: true,
        approvalChallengeId: null,
      },
    ]);
    const pipeline = sampleReport();
    expect(second.messages).toEqual([
      { ...user1, content: "Pay with [CARD_REDACTED]" },
      {
        id: `msg-${now}-a`,
        role: "assistant",
        content: "Hello from the agent",
        timestamp_ms: now,
        model: "vorsel-guard-agent-1.7b",
        provider: "llama.cpp (CPU fallback)",
        final_action: "ALLOW",
        dovoz_model: "vorsel-guard-4b (llama.cpp)",
        latency_ms: 420,
        withheld: false,
        proposals: [],
        inspection_summary: {
          dovoz_verdict: pipeline.dovoz_verdict,
          pii_spans: [],
          fail_closed: false,
          error_reason: null,
          response_inspection: null,
        },
      },
    ]);
    expect(props.onLogsUpdated).toHaveBeenCalledTimes(1);
    expect(props.onRefreshEngine).toHaveBeenCalledTimes(1);
    expect(composer()).toHaveValue("");
  });

  it("keeps the composer text and sends nothing when the first save fails", async () => {
    const core = chatCore().reject("save_conversation", "Failed persisting conversations: disk full");
    const { user } = renderChat();
    await typeAndSend(user, "Keep me");
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed persisting conversations: disk full");
    expect(composer()).toHaveValue("Keep me");
    expect(core.countOf("run_protected_agent_chat")).toBe(0);
    expect(screen.getByRole("button", { name: "Send message" })).toBeEnabled();
  });

  it("sends once when Enter comes again while the first save runs", async () => {
    const core = chatCore();
    const saving = core.hold("save_conversation");
    const { user } = renderChat();
    await user.type(composer(), "only once");
    await user.keyboard("{Enter}{Enter}");
    await saving.called;
    const first = core.argsOf("save_conversation")[0]?.conversation;
    core.answer("save_conversation", (args?: Record<string, unknown>) => args?.conversation);
    await act(async () => saving.resolve(first));
    await screen.findByText("Hello from the agent");
    expect(core.countOf("run_protected_agent_chat")).toBe(1);
    const saved = core.argsOf("save_conversation").map((args) => (args?.conversation as ChatConversation).messages.length);
    expect(saved).toEqual([1, 2]);
  });

  it("sends nothing for blank text, Shift+Enter, or Enter while an input method composes", async () => {
    const core = chatCore();
    const { user } = renderChat();
    await user.type(composer(), "   ");
    expect(screen.getByRole("button", { name: "Send message" })).toBeDisabled();
    await user.keyboard("{Enter}");

    await user.clear(composer());
    await user.type(composer(), "line one{Shift>}{Enter}{/Shift}line two");
    expect(composer()).toHaveValue("line one\nline two");
    fireEvent.keyDown(composer(), { key: "Enter", isComposing: true });
    fireEvent.keyDown(composer(), { key: "Enter", keyCode: 229 });
    await act(async () => {});
    expect(core.countOf("save_conversation")).toBe(0);

    fireEvent.keyDown(composer(), { key: "Enter" });
    await screen.findByText("Hello from the agent");
    expect(core.countOf("run_protected_agent_chat")).toBe(1);
  });

  it("shows a blocked turn's reason and a held turn's fixed text as answers", async () => {
    const core = chatCore().answer(
      "run_protected_agent_chat",
      sampleAgentResult({
        pipeline: sampleReport({ final_action: "BLOCK", fail_closed: true, error_reason: "guard unreachable (fail-closed)" }),
        assistant_response: null,
        provider_dispatched: false,
      }),
    );
    const { user } = renderChat();
    await typeAndSend(user, "first");
    expect(await screen.findByText("guard unreachable (fail-closed)")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();

    core.answer("run_protected_agent_chat", sampleAgentResult({ pipeline: sampleReport({ final_action: "BLOCK" }), assistant_response: null }));
    vi.mocked(Date.now).mockReturnValue(now + 1);
    await typeAndSend(user, "second");
    expect(await screen.findByText("Blocked by Vorsel Doror security policy (fail-closed).")).toBeInTheDocument();
  });
});

describe("the stream", () => {
  it("shows chunks of the current request only, once per frame, and the result becomes the message", async () => {
    const core = chatCore();
    const turn = core.hold("run_protected_agent_chat");
    const { user, memory } = renderChat();
    await typeAndSend(user, "Stream please");
    await turn.called;
    expect(stream()).toHaveTextContent("Inspecting with Vorsel Doror & generating locally...");

    act(() => {
      core.emit("chat-stream", streamEvent(`req-${now}`, "Hello "));
      core.emit("chat-stream", streamEvent("req-other", "INTRUDER "));
      core.emit("chat-stream", streamEvent("req-other", "AGAIN "));
      core.emit("chat-stream", streamEvent(`req-${now}`, "world"));
    });
    // Nothing is drawn until the frame.
    expect(stream()).not.toHaveTextContent("Hello");
    expect(memory.frames.pending()).toBe(1);
    memory.frames.run();
    expect(stream()).toHaveTextContent("Hello world");
    expect(stream()).not.toHaveTextContent("INTRUDER");

    act(() => core.emit("chat-stream", streamEvent(`req-${now}`, "", true)));
    memory.frames.run();
    expect(stream()).toHaveTextContent("Hello world");
    const live = screen.getByRole("status");
    expect(live).toBeEmptyDOMElement();

    await act(async () => turn.resolve(sampleAgentResult({ assistant_response: "The stored answer" })));
    expect(await screen.findByText("The stored answer")).toBeInTheDocument();
    expect(stream()).toBeNull();
    expect(screen.queryByText("Hello world")).toBeNull();
    expect(live).toHaveTextContent(/^Vorsel Assistant answered: The stored answer$/);
  });

  it("ignores late chunks of an earlier request during the next one", async () => {
    const core = chatCore();
    const { user, memory } = renderChat();
    await typeAndSend(user, "one");
    await screen.findByText("Hello from the agent");

    vi.mocked(Date.now).mockReturnValue(now + 5);
    const turn = core.hold("run_protected_agent_chat");
    await typeAndSend(user, "two");
    await turn.called;
    act(() => {
      core.emit("chat-stream", streamEvent(`req-${now}`, "stale "));
      core.emit("chat-stream", streamEvent(`req-${now + 5}`, "fresh"));
    });
    memory.frames.run();
    expect(stream()).toHaveTextContent(/^fresh$/);
    await act(async () => turn.resolve(sampleAgentResult()));
  });

  it("Escape and the stop button cancel the request in flight", async () => {
    const core = chatCore();
    const turn = core.hold("run_protected_agent_chat");
    const { user } = renderChat();
    await typeAndSend(user, "long answer");
    await turn.called;
    await user.keyboard("{Escape}");
    await user.click(screen.getByRole("button", { name: "Stop generation" }));
    expect(core.argsOf("cancel_chat_generation")).toEqual([{ requestId: `req-${now}` }, { requestId: `req-${now}` }]);
    await act(async () => turn.resolve(sampleAgentResult({ assistant_response: "Stopped early" })));
    expect(await screen.findByText("Stopped early")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Send message" })).toBeInTheDocument();
  });
});

describe("approval", () => {
  it("approves a held prompt and sends it again with the challenge; the card goes", async () => {
    const core = chatCore().answer("run_protected_agent_chat", heldResult("challenge-7"));
    core.answer("approve_pending_action", {});
    const { user } = renderChat();
    await typeAndSend(user, "Send my Aadhaar");
    expect(await screen.findByText("Held for explicit user approval before dispatch.")).toBeInTheDocument();
    expect(screen.getByText("challenge-7")).toBeInTheDocument();

    core.answer("run_protected_agent_chat", sampleAgentResult({ assistant_response: "Dispatched once" }));
    vi.mocked(Date.now).mockReturnValue(now + 10);
    await user.click(screen.getByRole("button", { name: "Approve & Dispatch Once" }));
    expect(await screen.findByText("Dispatched once")).toBeInTheDocument();
    expect(core.argsOf("approve_pending_action")).toEqual([{ challengeId: "challenge-7" }]);
    const resend = core.argsOf("run_protected_agent_chat")[1];
    expect(resend).toMatchObject({
      approvalChallengeId: "challenge-7",
      history: [
        { role: "user", content: "Send my Aadhaar" },
        { role: "assistant", content: "Held for explicit user approval before dispatch." },
        { role: "user", content: "Send my Aadhaar" },
      ],
    });
    expect(screen.queryByText("Explicit Approval Challenge Required Before Dispatch")).toBeNull();
  });

  it("keeps the card and sends nothing when the approval fails", async () => {
    const core = chatCore().answer("run_protected_agent_chat", heldResult());
    core.reject("approve_pending_action", "Approval challenge expired or not found.");
    const { user } = renderChat();
    await typeAndSend(user, "held");
    await user.click(await screen.findByRole("button", { name: "Approve & Dispatch Once" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Approval challenge expired or not found.");
    expect(screen.getByText("Explicit Approval Challenge Required Before Dispatch")).toBeInTheDocument();
    expect(core.countOf("run_protected_agent_chat")).toBe(1);

    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByText("Explicit Approval Challenge Required Before Dispatch")).toBeNull();
  });
});

describe("tool proposals", () => {
  const proposals = [
    sampleProposal({ name: "get_provider_status", arguments: { provider_id: "openai" } }),
    sampleProposal({ name: "update_settings", arguments: { theme: "light" }, is_write_action: true }),
  ];

  it("run only on a click, with the arguments as given, and show the result as text", async () => {
    const core = chatCore().answer("run_protected_agent_chat", sampleAgentResult({ policy_outcome: samplePolicyOutcome({ proposals }) }));
    core.answer("execute_approved_read_tool", { note: '<img src=x onerror="window.__hit=1"><b>bold</b>' });
    const { user } = renderChat();
    await typeAndSend(user, "status?");
    const readCard = await screen.findByRole("region", { name: "Tool Proposal: get_provider_status" });
    const writeCard = screen.getByRole("region", { name: "Tool Proposal: update_settings" });
    expect(within(writeCard).queryByRole("button")).toBeNull();
    expect(core.countOf("execute_approved_read_tool")).toBe(0);

    await user.click(within(readCard).getByRole("button", { name: "Run Read Inspection" }));
    const result = await within(readCard).findByLabelText("Result of get_provider_status");
    expect(core.argsOf("execute_approved_read_tool")).toEqual([
      { toolName: "get_provider_status", arguments: { provider_id: "openai" }, explicitUserClick: true },
    ]);
    expect(result.textContent).toBe(JSON.stringify({ note: '<img src=x onerror="window.__hit=1"><b>bold</b>' }, null, 2));
    expect(result.querySelector("img, b")).toBeNull();
    expect((window as { __hit?: number }).__hit).toBeUndefined();
  });

  it("show a failed run's text in the proposal, not in the error box", async () => {
    const core = chatCore().answer("run_protected_agent_chat", sampleAgentResult({ policy_outcome: samplePolicyOutcome({ proposals }) }));
    core.reject("execute_approved_read_tool", "Unsupported provider 'x'");
    const { user } = renderChat();
    await typeAndSend(user, "status?");
    await user.click(await screen.findByRole("button", { name: "Run Read Inspection" }));
    expect(await screen.findByLabelText("Result of get_provider_status")).toHaveTextContent("Unsupported provider 'x'");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("a conversation", () => {
  const answered = (): ChatConversation =>
    sampleConversation({
      messages: [
        sampleMessage({ content: "What is up?" }),
        sampleMessage({ id: "msg-2-a", role: "assistant", content: "Old answer", final_action: "ALLOW" }),
      ],
    });

  it("regenerates: the old answer goes, the prompt is sent again and the new answer follows", async () => {
    const core = chatCore([answered()]).answer("run_protected_agent_chat", sampleAgentResult({ assistant_response: "New answer" }));
    const { user } = renderChat();
    await user.click(await screen.findByRole("button", { name: "Regenerate" }));
    await screen.findByText("New answer");
    const saves = core.argsOf("save_conversation").map((args) =>
      (args?.conversation as ChatConversation).messages.map((m: StoredChatMessage) => m.content),
    );
    expect(saves).toEqual([["What is up?"], ["What is up?", "What is up?"], ["What is up?", "What is up?", "New answer"]]);
    expect(screen.queryByText("Old answer")).toBeNull();
  });

  it("copies an answer as stored and says so", async () => {
    chatCore([answered()]);
    const { user } = renderChat();
    // After user-event's set-up, which puts in a clipboard of its own.
    const write = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText: write }, configurable: true });
    const answer = await screen.findByRole("article", { name: "Assistant message" });
    await user.click(within(answer).getByRole("button", { name: "Copy" }));
    expect(write).toHaveBeenCalledWith("Old answer");
    expect(within(answer).getByRole("button", { name: "Copied" })).toBeInTheDocument();
  });

  it("opens on the most recent conversation, searches titles and texts, and deletes", async () => {
    const older = sampleConversation({ id: "conv-old", title: "Older talk", updated_at_ms: 5, messages: [sampleMessage({ content: "about keychains" })] });
    const newer = sampleConversation({ id: "conv-new", title: "Newer talk", updated_at_ms: 9, messages: [sampleMessage({ content: "hello" })] });
    const core = chatCore([newer, older]).answer("delete_conversation", null);
    const { user } = renderChat();
    expect(await screen.findByRole("button", { name: "Newer talk" })).toHaveAttribute("aria-current", "true");
    expect(screen.getByText("hello")).toBeInTheDocument();

    await user.type(screen.getByRole("searchbox", { name: "Search conversations" }), "KEYCHAIN");
    expect(screen.queryByRole("button", { name: "Newer talk" })).toBeNull();
    expect(screen.getByRole("button", { name: "Older talk" })).toBeInTheDocument();
    await user.clear(screen.getByRole("searchbox", { name: "Search conversations" }));

    const row = screen.getByRole("button", { name: "Newer talk" }).closest("li")!;
    await user.click(within(row).getByRole("button", { name: "Delete conversation" }));
    expect(core.argsOf("delete_conversation")).toEqual([{ conversationId: "conv-new" }]);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Newer talk" })).toBeNull());
    expect(screen.getByRole("heading", { name: "Vorsel Assistant" })).toBeInTheDocument();
  });

  it("opens a long conversation on its latest messages and adds older ones when scrolled up to", async () => {
    const observed: { callback: IntersectionObserverCallback; element: Element }[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(private callback: IntersectionObserverCallback) {}
        observe(element: Element) {
          observed.push({ callback: this.callback, element });
        }
        disconnect() {}
      },
    );
    const messages = Array.from({ length: 60 }, (_, i) => sampleMessage({ id: `msg-${i}`, content: `Message ${i}` }));
    chatCore([sampleConversation({ messages })]);
    renderChat();
    expect(await screen.findByText("Message 59")).toBeInTheDocument();
    expect(screen.queryByText("Message 35")).toBeNull();
    expect(screen.getByText("Message 36")).toBeInTheDocument();

    const marker = observed.at(-1)!;
    act(() => marker.callback([{ isIntersecting: true, target: marker.element } as IntersectionObserverEntry], {} as IntersectionObserver));
    expect(screen.getByText("Message 12")).toBeInTheDocument();
    expect(screen.queryByText("Message 11")).toBeNull();
  });

  it("shows the core's error when the saved list cannot be read", async () => {
    chatCore().reject("list_conversations", "Failed reading conversations: permission denied");
    renderChat();
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed reading conversations: permission denied");
  });

  it("titles a new conversation from its first prompt", async () => {
    const core = chatCore();
    const { user } = renderChat();
    await typeAndSend(user, "x".repeat(50));
    await screen.findByText("Hello from the agent");
    expect((core.argsOf("save_conversation")[0]?.conversation as ChatConversation).title).toBe(`${"x".repeat(42)}…`);
  });
});

describe("leaving the view", () => {
  it("keeps a turn in flight: on return it is still busy and streaming, and its answer lands in the latest copy", async () => {
    const conversation = sampleConversation({ messages: [], title: "Talk" });
    const core = chatCore([conversation]);
    const turn = core.hold("run_protected_agent_chat");
    const view = renderChat();
    await screen.findByRole("button", { name: "Talk" });
    await typeAndSend(view.user, "Tell me more");
    await turn.called;

    view.unmount();
    // The list read on return predates the answer.
    core.answer("list_conversations", [{ ...conversation, messages: [sampleMessage({ content: "Tell me more" })] }]);
    view.remount();
    expect(await screen.findByRole("button", { name: "Stop generation" })).toBeInTheDocument();
    await view.user.type(composer(), "second prompt{Enter}");
    expect(core.countOf("save_conversation")).toBe(1);

    act(() => core.emit("chat-stream", streamEvent(`req-${now}`, "partial")));
    view.memory.frames.run();
    expect(stream()).toHaveTextContent("partial");

    await act(async () => turn.resolve(sampleAgentResult({ assistant_response: "Late answer" })));
    expect(await screen.findByText("Late answer")).toBeInTheDocument();
    const last = core.argsOf("save_conversation").at(-1)?.conversation as ChatConversation;
    expect(last.messages.map((m) => m.content)).toEqual(["Tell me more", "Late answer"]);
    expect(composer()).toHaveValue("second prompt");
  });

  it("keeps a conversation first saved while away, though the list read on return predates it", async () => {
    const core = chatCore();
    const saving = core.hold("save_conversation");
    const view = renderChat();
    await typeAndSend(view.user, "New topic");
    const sent = await saving.called;
    view.unmount();
    const listing = core.hold("list_conversations");
    view.remount();
    await listing.called;
    core.answer("save_conversation", (args?: Record<string, unknown>) => args?.conversation);
    await act(async () => saving.resolve(sent?.conversation));
    await act(async () => listing.resolve([]));
    expect(await screen.findByRole("button", { name: "New topic" })).toBeInTheDocument();
    expect(await screen.findByText("Hello from the agent")).toBeInTheDocument();
  });

  it("keeps the composer draft in memory only", async () => {
    chatCore();
    const view = renderChat();
    await view.user.type(composer(), "half a thought");
    view.remount();
    expect(composer()).toHaveValue("half a thought");
    expect(window.localStorage.length).toBe(0);
    expect(window.sessionStorage.length).toBe(0);
  });
});

describe("the model menu", () => {
  const withKeys = { credentials: [{ provider_id: "openai", configured: true, masked_hint: "sk-...abcd" }] };

  it("switches to a cloud model only after the notice is confirmed", async () => {
    chatCore();
    const { user, props } = renderChat({ ...withKeys, settings: sampleSettings({ local_only_privacy_mode: false }) });
    await user.click(screen.getByRole("button", { name: /Vorsel Doror Agent 1.7B/ }));
    await user.click(screen.getByRole("option", { name: "OpenAI • gpt-4o" }));
    const dialog = screen.getByRole("alertdialog", { name: "Third-Party Model Privacy & Control Notice" });
    expect(dialog).toHaveTextContent("Target model: openai: gpt-4o");
    expect(dialog).toHaveTextContent("external third-party cloud model");
    expect(props.onUpdateSettings).not.toHaveBeenCalled();
    await user.click(within(dialog).getByRole("button", { name: "Understand & Switch Model" }));
    expect(props.onUpdateSettings).toHaveBeenCalledWith({
      external_provider_id: "openai",
      active_chat_model: "gpt-4o",
      external_model: "gpt-4o",
    });
  });

  it("locks cloud models in local-only mode: the notice leads to the Privacy view and nothing is saved", async () => {
    chatCore();
    const { user, props } = renderChat(withKeys);
    await user.click(screen.getByRole("button", { name: /Vorsel Doror Agent 1.7B/ }));
    const option = screen.getByRole("option", { name: /OpenAI • gpt-4o-mini/ });
    expect(within(option).getByLabelText("Locked by local-only mode")).toBeInTheDocument();
    await user.click(option);
    const dialog = screen.getByRole("alertdialog", { name: "Local-Only Privacy Mode Active" });
    await user.click(within(dialog).getByRole("button", { name: "Open Privacy Settings" }));
    expect(props.onNavigatePrivacy).toHaveBeenCalledTimes(1);
    expect(props.onUpdateSettings).not.toHaveBeenCalled();
  });

  it("works with the keyboard and saves the built-in model without a notice", async () => {
    chatCore();
    const ollama = sampleOllamaStatus({
      running: true,
      models: [sampleOllamaModel("qwen3:4b")],
    });
    const { user, props } = renderChat({
      ollama,
      settings: sampleSettings({ external_provider_id: "ollama", active_chat_model: "qwen3:4b" }),
    });
    const button = screen.getByRole("button", { name: /ollama: qwen3:4b/ });
    button.focus();
    await user.keyboard("{ArrowDown}");
    expect(screen.getByRole("option", { name: /Ollama • qwen3:4b \(Local\)/ })).toHaveFocus();
    await user.keyboard("{ArrowDown}");
    expect(screen.getByRole("option", { name: /Vorsel Doror Agent 1.7B/ })).toHaveFocus();
    await user.keyboard("{End}{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(button).toHaveFocus();
    expect(props.onUpdateSettings).not.toHaveBeenCalled();

    await user.keyboard("{ArrowUp}{Home}{Enter}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(props.onUpdateSettings).toHaveBeenCalledWith({
      external_provider_id: "built_in",
      active_chat_model: "vorsel-guard-agent-1.7b",
      external_model: "vorsel-guard-agent-1.7b",
    });
  });

  it("closes on Escape with focus anywhere in it, its button included", async () => {
    chatCore();
    const { user } = renderChat();
    const button = screen.getByRole("button", { name: /Vorsel Doror Agent 1.7B/ });
    await user.click(button);
    expect(screen.getByRole("listbox")).toBeInTheDocument();
    act(() => button.focus());
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(button).toHaveFocus();
  });

  it("shows a failed model change in the error box", async () => {
    chatCore();
    const { user } = renderChat({ onUpdateSettings: vi.fn().mockRejectedValue("Failed persisting settings: read-only") });
    await user.click(screen.getByRole("button", { name: /Vorsel Doror Agent 1.7B/ }));
    await user.click(screen.getByRole("option", { name: /Vorsel Doror Agent 1.7B/ }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed persisting settings: read-only");
  });
});
