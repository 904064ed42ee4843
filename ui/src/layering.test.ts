/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";

// The interface's folders form layers, lowest first: a file imports only from
// its own folder and the folders below it. Tests stand outside the table, as
// they may draw the whole shell around the view they test.
const layers = ["bridge", "lib", "components", "views", "shell", "main.tsx"];

// Every file's text, keyed by its path below src ("views/ModelsView.tsx").
function sourcesOf(files: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(files).map(([path, text]) => [path.replace(/^\.\//, ""), text]));
}

// The folder (or file, at the top of src) that a path below src lies in.
const layerOf = (path: string) => path.split("/")[0];

// The path below src that a relative import reaches.
function resolve(from: string, specifier: string): string {
  const parts = from.split("/").slice(0, -1);
  for (const part of specifier.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return parts.join("/");
}

const importPattern = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s*)["']([^"']+)["']/gm;

// One line per import that runs up the table or leaves it, as "file: text".
function wrongWayImports(sources: Record<string, string>, table: readonly string[]): string[] {
  const found: string[] = [];
  for (const [path, text] of Object.entries(sources).sort(([a], [b]) => a.localeCompare(b))) {
    if (/\.test\.tsx?$/.test(path)) continue;
    const own = layerOf(path);
    for (const match of text.matchAll(importPattern)) {
      const specifier = match[1];
      // Packages and the stylesheet have no place in the table.
      if (!specifier.startsWith(".") || specifier.endsWith(".css")) continue;
      const reached = layerOf(resolve(path, specifier));
      if (reached === own) continue;
      if (!table.includes(own)) found.push(`${path}: '${own}' has no row in the layer table (imports "${specifier}")`);
      else if (!table.includes(reached)) found.push(`${path}: "${specifier}" reaches '${reached}', which has no row`);
      else if (table.indexOf(reached) > table.indexOf(own))
        found.push(`${path}: ${own} may not import "${specifier}" (${reached} is not below ${own})`);
    }
  }
  return found;
}

describe("the interface's layers", () => {
  it("no file under src imports from a layer above its own", () => {
    const sources = sourcesOf(
      import.meta.glob<string>("./**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true }),
    );
    // The table covers the real tree: the views and the shell are among what was read.
    expect(Object.keys(sources)).toEqual(expect.arrayContaining(["views/ModelsView.tsx", "shell/AppShell.tsx", "main.tsx"]));
    expect(wrongWayImports(sources, layers)).toEqual([]);
  });

  it("reports each wrong-way import with its file, in every form an import takes", () => {
    const sources = {
      "lib/a.ts": 'import { b } from "./b";\nimport type { T } from "../bridge";\n',
      "components/Card.tsx": 'import { hasSession } from "../shell/session";\n',
      "views/chat/list.ts": 'export { Refresh } from "../../shell/callbacks";\nimport "react";\n',
      "views/Lazy.tsx": 'const code = () => import("../shell/workspace");\n',
      "shell/code.ts": 'const code = () => import("../views/Lazy");\nimport { x } from "../gadgets/x";\n',
      "gadgets/x.ts": 'import { b } from "../lib/b";\n',
      "main.tsx": 'import "./index.css";\nimport { App } from "./shell/App";\n',
      "views/Lazy.test.tsx": 'import { AppShell } from "../shell/AppShell";\n',
    };
    expect(wrongWayImports(sources, layers)).toEqual([
      'components/Card.tsx: components may not import "../shell/session" (shell is not below components)',
      "gadgets/x.ts: 'gadgets' has no row in the layer table (imports \"../lib/b\")",
      'shell/code.ts: "../gadgets/x" reaches \'gadgets\', which has no row',
      'views/chat/list.ts: views may not import "../../shell/callbacks" (shell is not below views)',
      'views/Lazy.tsx: views may not import "../shell/workspace" (shell is not below views)',
    ]);
  });
});
