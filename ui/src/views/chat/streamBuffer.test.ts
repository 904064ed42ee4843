import { describe, expect, it } from "vitest";
import { parseMarkdown } from "../../components/markdown";
import { StreamBuffer } from "./streamBuffer";

function frames() {
  let queue: (() => void)[] = [];
  return {
    schedule: (run: () => void) => {
      queue.push(run);
      return () => {
        queue = queue.filter((queued) => queued !== run);
      };
    },
    count: () => queue.length,
    run: () => {
      const due = queue;
      queue = [];
      for (const frame of due) frame();
    },
  };
}

const answers = [
  "Intro line\n- a\n- b\nafter\n\n```py\nprint(1)\n\nprint(2)\n```\ntext ``` not a fence\n## Head\n* x\n* y\n",
  "start\n```js\ncode\n\nmore code never closed\nstill code\n",
  "```\nx\n```- item\n- item2\nend\n\nlast",
  "a `inline` b **bold**\n````\nfour\n````\nc\n```\n\n```\nd\n",
  Array.from({ length: 60 }, (_, i) => (i % 7 === 0 ? `- item ${i}` : `Line ${i} with **bold** and \`code\``)).join("\n"),
];

describe("StreamBuffer", () => {
  it.each(answers.flatMap((text, index) => [1, 3, 7, 40].map((size) => [index, size, text] as const)))(
    "answer %i in chunks of %i renders as the whole text would",
    (_index, size, text) => {
      const clock = frames();
      const buffer = new StreamBuffer(clock.schedule, 8);
      let settledCount = 0;
      for (let at = 0; at < text.length; at += size) {
        buffer.append(text.slice(at, at + size));
        if ((at / size) % 2 === 1) clock.run();
        const { segments, tail } = buffer.getSnapshot();
        // Settled segments never change once made.
        expect(segments.length).toBeGreaterThanOrEqual(settledCount);
        settledCount = segments.length;
        expect(text.startsWith(segments.join("") + tail)).toBe(true);
      }
      clock.run();
      const { segments, tail } = buffer.getSnapshot();
      expect(segments.join("") + tail).toBe(text);
      expect(segments.length).toBeGreaterThan(0);
      expect([...segments, tail].flatMap((piece) => parseMarkdown(piece))).toEqual(parseMarkdown(text));
    },
  );

  it("takes chunks in once per frame and forgets them on reset", () => {
    const clock = frames();
    const buffer = new StreamBuffer(clock.schedule);
    let notified = 0;
    buffer.subscribe(() => notified++);
    for (const chunk of ["a", "b", "c"]) buffer.append(chunk);
    expect(clock.count()).toBe(1);
    expect(buffer.getSnapshot().tail).toBe("");
    clock.run();
    expect(buffer.getSnapshot().tail).toBe("abc");
    expect(notified).toBe(1);

    buffer.append("late");
    buffer.reset();
    expect(clock.count()).toBe(0);
    expect(buffer.getSnapshot()).toEqual({ segments: [], tail: "" });
  });
});
