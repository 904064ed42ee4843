import { Fragment } from "react";
import { CodeBlock } from "./CodeBlock";
import { parseInline, parseMarkdown } from "./markdown";

// Model output is text: every piece is rendered as a text node, never as markup.
function Inline({ text }: { text: string }) {
  return (
    <>
      {parseInline(text).map((part, index) => {
        if (part.kind === "code")
          return (
            <code
              key={index}
              className="rounded border border-vsl-border bg-vsl-bg-elevated px-1.5 py-0.5 font-mono text-[0.85em]"
            >
              {part.text}
            </code>
          );
        if (part.kind === "bold")
          return (
            <strong key={index} className="font-semibold text-vsl-text">
              {part.text}
            </strong>
          );
        return <Fragment key={index}>{part.text}</Fragment>;
      })}
    </>
  );
}

export function MarkdownMessage({ content }: { content: string }) {
  return (
    <div className="flex flex-col gap-2 text-sm leading-[1.6] break-words text-vsl-text">
      {parseMarkdown(content).map((block, index) => {
        switch (block.kind) {
          case "code":
            return <CodeBlock key={index} language={block.language} code={block.code} />;
          case "list":
            return (
              <ul key={index} className="flex list-disc flex-col gap-1 pl-5">
                {block.items.map((item, itemIndex) => (
                  <li key={itemIndex}>
                    <Inline text={item} />
                  </li>
                ))}
              </ul>
            );
          case "heading":
            return block.level === 3 ? (
              <h4 key={index} className="mt-1 text-sm font-semibold">
                <Inline text={block.text} />
              </h4>
            ) : (
              <h3 key={index} className="mt-1.5 text-base font-semibold">
                <Inline text={block.text} />
              </h3>
            );
          case "paragraph":
            return (
              <p key={index}>
                <Inline text={block.text} />
              </p>
            );
        }
      })}
    </div>
  );
}
