// How the chat view copes with size, in jsdom: a long streamed answer, a
// long history and a long conversation. Run with `npm run bench` in ui/.
// Besides the library's timings, each case prints the figures that matter:
// the time per frame early and late in the stream (flat when the work per
// frame does not grow with the answer), and the time to open.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, bench, describe } from "vitest";
import type { ChatConversation, StoredChatMessage } from "../src/bridge";
import { ChatView, type ChatViewProps } from "../src/views/ChatView";
import { sampleAgentResult, sampleMessage, sampleProviders } from "../test/chatFixtures";
import { sampleEngineStatus, sampleSettings } from "../test/fixtures";
import { freshMemory, WithMemory, type Memory } from "../test/memory";
import { ScriptedBridge } from "../test/scriptedBridge";

afterEach(() => cleanup());

const props = (): ChatViewProps => ({
  settings: sampleSettings(),
  engineStatus: sampleEngineStatus(),
  ollama: null,
  providers: sampleProviders(),
  credentials: [],
  discoveredModelsByProvider: {},
  onLogsUpdated: async () => {},
  onRefreshEngine: async () => {},
  onUpdateSettings: async (fields) => sampleSettings(fields),
  onNavigatePrivacy: () => {},
});

function show(memory: Memory) {
  return render(
    <WithMemory memory={memory}>
      <ChatView {...props()} />
    </WithMemory>,
  );
}

const ms = (value: number) => `${value.toFixed(2)} ms`;
const mean = (values: number[]) => values.reduce((sum, value) => sum + value, 0) / values.length;

// Pieces of a model answer: words, line breaks, list items and a code block now and then.
function chunkAt(index: number): string {
  if (index % 400 === 100) return "\n```ts\nconst x = 1;\n";
  if (index % 400 === 140) return "\n```\n";
  if (index % 37 === 0) return "\n- item ";
  if (index % 12 === 0) return " **bold**\n";
  return `word${index % 97} `;
}

describe("chat view", () => {
  bench(
    "a streamed answer of 20,000 chunks, a frame every 8 chunks",
    async () => {
      const core = new ScriptedBridge()
        .answer("list_conversations", [])
        .answer("save_conversation", (args?: Record<string, unknown>) => args?.conversation)
        .install();
      const turn = core.hold("run_protected_agent_chat");
      const memory = freshMemory();
      const view = show(memory);
      await act(async () => {
        void memory.session.send("Write a long answer", {
          conversation: null,
          providerId: "built_in",
          providerModel: "vorsel-guard-agent-1.7b",
          onLogsUpdated: async () => {},
          onRefreshEngine: async () => {},
        });
      });
      const requestId = ((await turn.called)?.requestId as string) ?? "";

      const chunks = 20_000;
      const perFrame = 8;
      const frameTimes: number[] = [];
      let handlerTime = 0;
      const started = performance.now();
      for (let index = 0; index < chunks; index += perFrame) {
        const handlerStart = performance.now();
        for (let piece = index; piece < index + perFrame; piece++)
          core.emit("chat-stream", { request_id: requestId, chunk: chunkAt(piece), done: false, cancelled: false });
        const frameStart = performance.now();
        handlerTime += frameStart - handlerStart;
        memory.frames.run();
        frameTimes.push(performance.now() - frameStart);
      }
      const total = performance.now() - started;
      const region = view.container.querySelector('[aria-label="Answer in progress"]');
      const shown = region?.textContent?.length ?? 0;
      await act(async () => turn.resolve(sampleAgentResult()));

      const early = frameTimes.slice(0, 200);
      const late = frameTimes.slice(-200);
      console.log(
        [
          `20,000 chunks: ${ms(total)} in all, ${frameTimes.length} frames, ${shown} characters shown`,
          `  per chunk in the event handler: ${((handlerTime / chunks) * 1000).toFixed(1)} µs`,
          `  per frame, first 200: mean ${ms(mean(early))}, max ${ms(Math.max(...early))}`,
          `  per frame, last 200:  mean ${ms(mean(late))}, max ${ms(Math.max(...late))}`,
          `  slowest frame overall: ${ms(Math.max(...frameTimes))}`,
        ].join("\n"),
      );
    },
    { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
  );

  const answer = (index: number): StoredChatMessage =>
    sampleMessage({
      id: `msg-${index}-a`,
      role: "assistant",
      content: `## Answer ${index}\nHere is **what** you asked, with \`code\`:\n- one\n- two\n\n\`\`\`sh\necho ${index}\n\`\`\`\nDone.`,
      final_action: "ALLOW",
      dovoz_model: "vorsel-guard-4b (llama.cpp)",
      latency_ms: 300,
    });

  async function timeOpening(label: string, list: ChatConversation[], check: (container: HTMLElement) => boolean) {
    new ScriptedBridge().answer("list_conversations", list).install();
    const started = performance.now();
    const view = show(freshMemory());
    // The list answers in a microtask; one act flushes it and the render it causes.
    await act(async () => {});
    const elapsed = performance.now() - started;
    if (!check(view.container)) {
      console.log(`${label}: not shown`);
      throw new Error(`${label}: not shown`);
    }
    console.log(`${label}: open in ${ms(elapsed)}`);
    cleanup();
    return elapsed;
  }

  bench(
    "a history of 1,000 conversations",
    async () => {
      const list = Array.from({ length: 1_000 }, (_, index) => ({
        id: `conv-${index}`,
        title: `Conversation number ${index} about local security`,
        created_at_ms: 1_000 - index,
        updated_at_ms: 1_000 - index,
        messages: [sampleMessage({ id: `msg-${index}-u`, content: `Question ${index}` }), answer(index)],
      }));
      // The first page of rows and the newest conversation's messages.
      await timeOpening(
        "1,000 conversations",
        list,
        (container) =>
          container.querySelectorAll('[aria-label="Chat history"] button[aria-current]').length === 1 &&
          container.querySelectorAll('[aria-label="Assistant message"]').length === 1,
      );
    },
    { iterations: 5, warmupIterations: 1, time: 0, warmupTime: 0 },
  );

  bench(
    "a conversation of 500 messages",
    async () => {
      const messages = Array.from({ length: 500 }, (_, index) =>
        index % 2 === 0 ? sampleMessage({ id: `msg-${index}-u`, content: `Question ${index}` }) : answer(index),
      );
      const list = [{ id: "conv-long", title: "Long talk", created_at_ms: 1, updated_at_ms: 1, messages }];
      // The latest page of messages, ending with the last answer.
      await timeOpening("500 messages", list, (container) => (container.textContent ?? "").includes("echo 499"));
    },
    { iterations: 5, warmupIterations: 1, time: 0, warmupTime: 0 },
  );
});

