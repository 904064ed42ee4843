// The page's in-memory stores (drafts, the chat turn in flight), fresh for
// each test, with animation frames that run only when the test says so.
import type { ReactNode } from "react";
import { act } from "@testing-library/react";
import { DraftContext, DraftStore } from "../src/lib/drafts";
import { ChatSession, ChatSessionContext } from "../src/views/chat/chatSession";
import { StreamBuffer } from "../src/views/chat/streamBuffer";

export function manualFrames() {
  let queue: (() => void)[] = [];
  return {
    schedule(run: () => void) {
      queue.push(run);
      return () => {
        queue = queue.filter((queued) => queued !== run);
      };
    },
    pending: () => queue.length,
    // Runs the frames queued so far, as the browser's next frame would.
    run() {
      const due = queue;
      queue = [];
      act(() => {
        for (const frame of due) frame();
      });
    },
  };
}

export type Memory = ReturnType<typeof freshMemory>;

export function freshMemory() {
  const frames = manualFrames();
  return { frames, drafts: new DraftStore(), session: new ChatSession(new StreamBuffer(frames.schedule)) };
}

export function WithMemory({ memory, children }: { memory: Memory; children: ReactNode }) {
  return (
    <DraftContext.Provider value={memory.drafts}>
      <ChatSessionContext.Provider value={memory.session}>{children}</ChatSessionContext.Provider>
    </DraftContext.Provider>
  );
}
