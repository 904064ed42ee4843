import { stableMarkdownPrefix } from "../../components/markdown";

// What the stream block shows: settled segments, which never change once
// made and so render once, and the tail, which is still growing.
export interface StreamSnapshot {
  segments: readonly string[];
  tail: string;
}

export type FrameScheduler = (run: () => void) => () => void;

const nextFrame: FrameScheduler = (run) => {
  if (typeof window !== "undefined" && typeof window.requestAnimationFrame === "function") {
    const id = window.requestAnimationFrame(run);
    return () => window.cancelAnimationFrame(id);
  }
  const id = setTimeout(run, 16);
  return () => clearTimeout(id);
};

const empty: StreamSnapshot = { segments: [], tail: "" };

// The streamed text of one request. A chunk is only queued; the queue is
// taken in once per animation frame, so the page renders at most once a
// frame however fast chunks come, and the work of a frame depends on the
// tail, not on how long the answer already is.
export class StreamBuffer {
  private pending: string[] = [];
  private snapshot: StreamSnapshot = empty;
  private cancelFrame: (() => void) | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly schedule: FrameScheduler = nextFrame,
    // The tail is settled once it holds this many characters.
    private readonly settleAfter = 1024,
  ) {}

  append(chunk: string): void {
    this.pending.push(chunk);
    if (!this.cancelFrame) this.cancelFrame = this.schedule(this.flush);
  }

  reset(): void {
    this.cancelFrame?.();
    this.cancelFrame = null;
    this.pending = [];
    if (this.snapshot === empty) return;
    this.snapshot = empty;
    this.notify();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): StreamSnapshot => this.snapshot;

  // Takes in every queued chunk now; the frame callback.
  flush = (): void => {
    this.cancelFrame = null;
    if (this.pending.length === 0) return;
    let tail = this.snapshot.tail + this.pending.join("");
    this.pending = [];
    let segments = this.snapshot.segments;
    if (tail.length >= this.settleAfter) {
      const cut = stableMarkdownPrefix(tail);
      if (cut > 0) {
        segments = [...segments, tail.slice(0, cut)];
        tail = tail.slice(cut);
      }
    }
    this.snapshot = { segments, tail };
    this.notify();
  };

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
