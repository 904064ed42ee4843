import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";

interface CodeBlockProps {
  language: string;
  code: string;
}

const copiedFor = 1400;

// "Copy", or "Copied" with an accent check for a moment after a copy.
export function CopyLabel({ copied }: { copied: boolean }) {
  return copied ? (
    <>
      <Check aria-hidden className="size-3 text-vsl-accent-text" /> Copied
    </>
  ) : (
    <>
      <Copy aria-hidden className="size-3" /> Copy
    </>
  );
}

export function CodeBlock({ language, code }: CodeBlockProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code);
    } catch {
      return;
    }
    setCopied(true);
    // A second copy while "Copied" shows does not extend it.
    if (timer.current) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, copiedFor);
  };

  return (
    <div className="my-[10px] overflow-hidden rounded-xl border border-vsl-border bg-vsl-bg-elevated">
      <div className="flex items-center justify-between border-b border-vsl-border px-3 py-1.5 font-mono text-[11px] text-vsl-muted">
        <span>{language || "code"}</span>
        <button
          type="button"
          onClick={() => void copy()}
          className="inline-flex items-center gap-1 rounded px-1.5 py-0.5 hover:text-vsl-text"
        >
          <CopyLabel copied={copied} />
        </button>
      </div>
      {/* Focusable, so the keyboard can scroll a long line. */}
      <pre
        role="region"
        aria-label={`${language || "code"} code`}
        tabIndex={0}
        className="vsl-scroll overflow-x-auto p-3 font-mono text-xs leading-relaxed text-vsl-text"
      >
        <code>{code}</code>
      </pre>
    </div>
  );
}
