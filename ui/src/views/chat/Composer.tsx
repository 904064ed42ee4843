import { ArrowUp, Square } from "lucide-react";
import { useLayoutEffect, useRef, type FormEvent, type KeyboardEvent } from "react";

interface ComposerProps {
  value: string;
  onChange: (value: string) => void;
  onSend: () => void;
  busy: boolean;
  sending: boolean;
  onStop: () => void;
}

const maxHeight = 160;

// Enter sends and Shift+Enter breaks the line; Enter that an input method
// uses to finish composing a character sends nothing.
export function Composer({ value, onChange, onSend, busy, sending, onStop }: ComposerProps) {
  const area = useRef<HTMLTextAreaElement>(null);

  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${Math.min(element.scrollHeight, maxHeight)}px`;
  }, [value]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!busy) onSend();
  };

  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey) return;
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    if (!busy) onSend();
  };

  return (
    <div className="sticky bottom-0 z-10 bg-linear-to-t from-vsl-bg via-vsl-bg/90 to-transparent px-4 pt-6 pb-4">
      <form onSubmit={submit} className="vsl-glass mx-auto flex max-w-[48rem] items-end gap-2 rounded-2xl p-2">
        <textarea
          ref={area}
          rows={1}
          value={value}
          onChange={(event) => onChange(event.target.value)}
          onKeyDown={onKey}
          aria-label="Message"
          placeholder="Message Vorsel Assistant... (guarded before & after)"
          className="vsl-scroll max-h-[160px] min-h-9 flex-1 resize-none bg-transparent px-2 py-2 text-sm text-vsl-text outline-none placeholder:text-vsl-dim"
        />
        {busy ? (
          <button
            type="button"
            onClick={onStop}
            aria-label="Stop generation"
            title="Stop generation (Esc)"
            className="flex size-9 shrink-0 items-center justify-center rounded-[10px] border border-vsl-threat/50 bg-vsl-threat/12 text-vsl-threat hover:bg-vsl-threat/20"
          >
            <Square aria-hidden className="size-3.5 fill-current" />
          </button>
        ) : (
          <button
            type="submit"
            aria-label="Send message"
            disabled={value.trim() === "" || sending}
            className="vsl-btn-primary flex size-9 shrink-0 items-center justify-center disabled:opacity-50"
          >
            <ArrowUp aria-hidden className="size-4" />
          </button>
        )}
      </form>
    </div>
  );
}
