// The small Markdown subset of assistant answers, parsed into plain data.
// Everything stays text: nothing here produces markup, links or images.

export type MarkdownBlock =
  | { kind: "code"; language: string; code: string }
  | { kind: "list"; items: string[] }
  | { kind: "heading"; level: 2 | 3; text: string }
  | { kind: "paragraph"; text: string };

export type InlinePart =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "bold"; text: string };

// A fence: three backticks, an optional language, a line break, then the
// shortest run up to the next three backticks. An unclosed fence is text.
const fence = /```[A-Za-z0-9_-]*\n[\s\S]*?```/g;

function splitAt(text: string, pattern: RegExp): string[] {
  const pieces: string[] = [];
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    const at = match.index ?? 0;
    if (at > last) pieces.push(text.slice(last, at));
    pieces.push(match[0]);
    last = at + match[0].length;
  }
  if (last < text.length) pieces.push(text.slice(last));
  return pieces;
}

function codeBlock(piece: string): MarkdownBlock {
  const inner = piece.slice(3, -3);
  const lineBreak = inner.indexOf("\n");
  if (lineBreak < 0) return { kind: "code", language: "", code: inner };
  return { kind: "code", language: inner.slice(0, lineBreak).trim(), code: inner.slice(lineBreak + 1) };
}

const isListLine = (line: string) => {
  const trimmed = line.trim();
  return trimmed.startsWith("- ") || trimmed.startsWith("* ");
};

function textBlocks(piece: string, blocks: MarkdownBlock[]): void {
  let list: string[] = [];
  const closeList = () => {
    if (list.length > 0) blocks.push({ kind: "list", items: list });
    list = [];
  };
  for (const line of piece.split("\n")) {
    const trimmed = line.trim();
    if (isListLine(line)) {
      list.push(trimmed.slice(2));
      continue;
    }
    closeList();
    if (trimmed === "") continue;
    if (trimmed.startsWith("### ")) blocks.push({ kind: "heading", level: 3, text: trimmed.slice(4) });
    else if (trimmed.startsWith("## ")) blocks.push({ kind: "heading", level: 2, text: trimmed.slice(3) });
    else blocks.push({ kind: "paragraph", text: line });
  }
  closeList();
}

// Where text that is still growing may be cut so that the part before the
// cut renders the same on its own as it will inside the whole: just after a
// line break that lies outside every fence, before any fence that is not yet
// closed, and not inside a list. 0 when there is no such place.
export function stableMarkdownPrefix(text: string): number {
  const fences: [number, number][] = [];
  let afterFences = 0;
  for (const match of text.matchAll(fence)) {
    const at = match.index ?? 0;
    fences.push([at, at + match[0].length]);
    afterFences = at + match[0].length;
  }
  // The last line break strictly before an index, or -1.
  const breakBefore = (index: number) => (index <= 0 ? -1 : text.lastIndexOf("\n", index - 1));
  // Three backticks after the last closed fence may open one later.
  const open = text.indexOf("```", afterFences);
  let lineBreak = breakBefore(open < 0 ? text.length : open);
  let fenceIndex = fences.length - 1;
  while (lineBreak >= 0) {
    while (fenceIndex >= 0 && fences[fenceIndex][0] > lineBreak) fenceIndex -= 1;
    const fenceEnd = fenceIndex >= 0 ? fences[fenceIndex][1] : 0;
    if (lineBreak < fenceEnd) {
      lineBreak = breakBefore(fences[fenceIndex][0]);
      continue;
    }
    // A line that follows a fence on the same line starts where the fence ends.
    const lineStart = Math.max(breakBefore(lineBreak) + 1, fenceEnd);
    if (!isListLine(text.slice(lineStart, lineBreak))) return lineBreak + 1;
    lineBreak = breakBefore(lineStart);
  }
  return 0;
}

export function parseMarkdown(content: string): MarkdownBlock[] {
  const blocks: MarkdownBlock[] = [];
  for (const piece of splitAt(content, fence)) {
    if (piece.length >= 6 && piece.startsWith("```") && piece.endsWith("```")) blocks.push(codeBlock(piece));
    else textBlocks(piece, blocks);
  }
  return blocks;
}

const codeSpan = /`[^`]+`/g;
const boldSpan = /\*\*[^*]+\*\*/g;

// Code spans first; bold is looked for only outside them.
export function parseInline(text: string): InlinePart[] {
  const parts: InlinePart[] = [];
  for (const piece of splitAt(text, codeSpan)) {
    if (piece.length >= 2 && piece.startsWith("`") && piece.endsWith("`")) {
      parts.push({ kind: "code", text: piece.slice(1, -1) });
      continue;
    }
    for (const part of splitAt(piece, boldSpan)) {
      if (part.length >= 4 && part.startsWith("**") && part.endsWith("**")) {
        parts.push({ kind: "bold", text: part.slice(2, -2) });
      } else {
        parts.push({ kind: "text", text: part });
      }
    }
  }
  return parts;
}
