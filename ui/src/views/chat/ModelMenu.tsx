import { Check, ChevronDown, Lock } from "lucide-react";
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { builtInModel, builtInProviderId, optionKey, type AssistantModelOption } from "./modelOptions";

interface ModelMenuProps {
  options: AssistantModelOption[];
  activeProvider: string;
  activeModel: string;
  isLocked: (option: AssistantModelOption) => boolean;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onChoose: (option: AssistantModelOption) => void;
}

// The assistant model menu: a button and, below it, a list of the models
// the person may pick. Arrow keys, Home and End move through the list;
// Enter or Space picks; Escape, Tab and a press outside close it.
export function ModelMenu({ options, activeProvider, activeModel, isLocked, open, onOpenChange, onChoose }: ModelMenuProps) {
  const container = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const items = useRef<(HTMLLIElement | null)[]>([]);
  const [focused, setFocused] = useState(0);
  const listId = useId();
  const activeIndex = options.findIndex((option) => option.providerId === activeProvider && option.model === activeModel);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (container.current && !container.current.contains(event.target as Node)) onOpenChange(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open, onOpenChange]);

  useEffect(() => {
    if (open) items.current[focused]?.focus();
  }, [open, focused]);

  const openAt = (index: number) => {
    setFocused(Math.max(0, Math.min(index, options.length - 1)));
    onOpenChange(true);
  };

  const close = (returnFocus: boolean) => {
    onOpenChange(false);
    if (returnFocus) button.current?.focus();
  };

  const onButtonKey = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      openAt(activeIndex >= 0 ? activeIndex : event.key === "ArrowDown" ? 0 : options.length - 1);
    }
  };

  const onListKey = (event: KeyboardEvent<HTMLUListElement>) => {
    const last = options.length - 1;
    const move = (index: number) => {
      event.preventDefault();
      setFocused(index);
    };
    switch (event.key) {
      case "ArrowDown":
        return move(focused >= last ? 0 : focused + 1);
      case "ArrowUp":
        return move(focused <= 0 ? last : focused - 1);
      case "Home":
        return move(0);
      case "End":
        return move(last);
      case "Enter":
      case " ":
        event.preventDefault();
        if (options[focused]) choose(options[focused]);
        return;
      case "Tab":
        close(false);
        return;
    }
  };

  // Escape anywhere in the menu, its button included, closes it; it goes no
  // further, since Escape elsewhere in the view stops a generation.
  const onContainerKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!open || event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    close(true);
  };

  const choose = (option: AssistantModelOption) => {
    close(true);
    onChoose(option);
  };

  const isBuiltIn = activeProvider === builtInProviderId;
  return (
    <div ref={container} className="relative min-w-0" onKeyDown={onContainerKey}>
      <button
        ref={button}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        onClick={() => (open ? close(false) : openAt(activeIndex >= 0 ? activeIndex : 0))}
        onKeyDown={onButtonKey}
        className="vsl-btn-secondary inline-flex max-w-full items-center gap-2 px-3 py-1.5 text-xs"
      >
        <span className="max-w-[260px] truncate font-medium">
          {activeModel === builtInModel ? "Vorsel Doror Agent 1.7B" : `${activeProvider}: ${activeModel}`}
        </span>
        <span className="rounded bg-vsl-accent/15 px-1.5 py-0.5 font-mono text-[10px] text-vsl-accent-text">
          {isBuiltIn ? "Vorsel Local" : activeProvider}
        </span>
        <ChevronDown aria-hidden className="size-3.5 shrink-0 text-vsl-muted" />
      </button>
      {open && (
        <div className="vsl-card absolute top-full left-0 z-30 mt-2 flex max-h-[min(360px,62vh)] w-[320px] flex-col overflow-hidden shadow-2xl">
          <p id={`${listId}-caption`} className="px-3 pt-3 pb-1 font-mono text-[10px] tracking-wider text-vsl-dim uppercase">
            Configured Assistant Models
          </p>
          <ul
            id={listId}
            role="listbox"
            aria-labelledby={`${listId}-caption`}
            className="vsl-scroll flex-1 overflow-y-auto px-1.5 pb-1.5"
            onKeyDown={onListKey}
          >
            {options.map((option, index) => {
              const locked = isLocked(option);
              const active = index === activeIndex;
              return (
                <li
                  key={optionKey(option)}
                  ref={(element) => {
                    items.current[index] = element;
                  }}
                  role="option"
                  aria-selected={active}
                  tabIndex={index === focused ? 0 : -1}
                  onClick={() => choose(option)}
                  onMouseEnter={() => setFocused(index)}
                  className={`flex cursor-pointer items-center gap-2 rounded-lg px-2.5 py-2 text-xs text-vsl-text outline-none hover:bg-vsl-surface-raised focus:bg-vsl-surface-raised ${
                    locked ? "opacity-70" : ""
                  }`}
                >
                  <span className="min-w-0 flex-1 truncate">{option.label}</span>
                  {locked && <Lock aria-label="Locked by local-only mode" className="size-3.5 shrink-0 text-vsl-warning" />}
                  {active && <Check aria-label="Active model" className="size-3.5 shrink-0 text-vsl-accent-text" />}
                </li>
              );
            })}
          </ul>
          <p className="border-t border-vsl-border px-3 py-2 text-[10px] text-vsl-dim">
            Only Vorsel Local, installed Ollama models, and configured providers are shown.
          </p>
        </div>
      )}
    </div>
  );
}
