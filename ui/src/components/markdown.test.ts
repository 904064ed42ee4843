import { describe, expect, it } from "vitest";
import { parseInline, parseMarkdown } from "./markdown";

describe("parseMarkdown", () => {
  it.each([
    [
      "paragraph, list, paragraph",
      "Intro\n- one\n- two\nOutro",
      [
        { kind: "paragraph", text: "Intro" },
        { kind: "list", items: ["one", "two"] },
        { kind: "paragraph", text: "Outro" },
      ],
    ],
    ["star bullets and indented bullets", "  * a\n- b", [{ kind: "list", items: ["a", "b"] }]],
    ["a list at the end is closed", "x\n- last", [{ kind: "paragraph", text: "x" }, { kind: "list", items: ["last"] }]],
    ["blank lines add nothing", "a\n\n   \nb", [{ kind: "paragraph", text: "a" }, { kind: "paragraph", text: "b" }]],
    ["a blank line ends a list", "- a\n\n- b", [{ kind: "list", items: ["a"] }, { kind: "list", items: ["b"] }]],
    ["level-two heading", "## Title", [{ kind: "heading", level: 2, text: "Title" }]],
    ["level-three heading", "  ### Small", [{ kind: "heading", level: 3, text: "Small" }]],
    ["one number sign stays a paragraph", "# Not a heading", [{ kind: "paragraph", text: "# Not a heading" }]],
    ["four number signs stay a paragraph", "#### deep", [{ kind: "paragraph", text: "#### deep" }]],
    ["a paragraph keeps its line as written", "  indented", [{ kind: "paragraph", text: "  indented" }]],
    ["a hyphen without a blank is text", "-nope", [{ kind: "paragraph", text: "-nope" }]],
    [
      "fence without a language",
      "```\nprint(1)\n```",
      [{ kind: "code", language: "", code: "print(1)\n" }],
    ],
    [
      "fence with a language, between text",
      "Run:\n```py\nx = 1\ny = 2\n```\nDone",
      [
        { kind: "paragraph", text: "Run:" },
        { kind: "code", language: "py", code: "x = 1\ny = 2\n" },
        { kind: "paragraph", text: "Done" },
      ],
    ],
    ["a fence closes at the nearest backticks", "```\na\n```b```", [
      { kind: "code", language: "", code: "a\n" },
      { kind: "paragraph", text: "b```" },
    ]],
    [
      "an unclosed fence stays text, backticks included",
      "```js\nconst a = 1;",
      [
        { kind: "paragraph", text: "```js" },
        { kind: "paragraph", text: "const a = 1;" },
      ],
    ],
    ["a piece in backticks without a line break is code", "```inline```", [{ kind: "code", language: "", code: "inline" }]],
    ["markup stays as written", "<img src=x onerror=alert(1)>", [{ kind: "paragraph", text: "<img src=x onerror=alert(1)>" }]],
  ])("%s", (_name, content, blocks) => {
    expect(parseMarkdown(content)).toEqual(blocks);
  });
});

describe("parseInline", () => {
  it.each([
    ["plain", "just text", [{ kind: "text", text: "just text" }]],
    [
      "code span",
      "run `ls -la` now",
      [
        { kind: "text", text: "run " },
        { kind: "code", text: "ls -la" },
        { kind: "text", text: " now" },
      ],
    ],
    [
      "bold",
      "a **b** c",
      [
        { kind: "text", text: "a " },
        { kind: "bold", text: "b" },
        { kind: "text", text: " c" },
      ],
    ],
    ["no bold inside code", "`**x**`", [{ kind: "code", text: "**x**" }]],
    [
      "a code span inside a bold span prevents the bold",
      "**a `b` c**",
      [
        { kind: "text", text: "**a " },
        { kind: "code", text: "b" },
        { kind: "text", text: " c**" },
      ],
    ],
    ["empty backticks and empty bold stay text", "`` ****", [{ kind: "text", text: "`` ****" }]],
    ["a lone backtick stays text", "it`s", [{ kind: "text", text: "it`s" }]],
  ])("%s", (_name, text, parts) => {
    expect(parseInline(text)).toEqual(parts);
  });
});
