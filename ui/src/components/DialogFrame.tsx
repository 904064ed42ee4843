import { useEffect, useRef, type KeyboardEvent, type ReactNode, type RefObject } from "react";

interface DialogFrameProps {
  // Ids of the title and of the text that describes the dialog.
  labelledBy: string;
  describedBy: string;
  busy: boolean;
  onCancel: () => void;
  // Focused when the dialog opens; the card itself when absent.
  initialFocus?: RefObject<HTMLElement | null>;
  children: ReactNode;
}

// The modal layer and card every confirmation dialog uses: focus moves in on
// open and back on close, Tab stays inside, Escape cancels unless busy.
export function DialogFrame({ labelledBy, describedBy, busy, onCancel, initialFocus, children }: DialogFrameProps) {
  const card = useRef<HTMLDivElement>(null);
  const busyNow = useRef(busy);
  busyNow.current = busy;
  const cancelNow = useRef(onCancel);
  cancelNow.current = onCancel;

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (initialFocus?.current ?? card.current)?.focus();
    return () => {
      if (before && before.isConnected) before.focus();
    };
    // Only on open and close.
  }, []);

  // Escape is heard wherever focus is, as long as the dialog is open.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape" || busyNow.current) return;
      event.preventDefault();
      cancelNow.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const trapTab = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Tab" || !card.current) return;
    const focusable = [...card.current.querySelectorAll<HTMLElement>("button, [href], input, select, textarea, [tabindex]")]
      .filter((element) => !element.hasAttribute("disabled") && element.tabIndex >= 0);
    if (focusable.length === 0) {
      event.preventDefault();
      card.current.focus();
      return;
    }
    const firstElement = focusable[0];
    const lastElement = focusable[focusable.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === firstElement || !card.current.contains(active))) {
      event.preventDefault();
      lastElement.focus();
    } else if (!event.shiftKey && (active === lastElement || !card.current.contains(active))) {
      event.preventDefault();
      firstElement.focus();
    }
  };

  return (
    <div
      role="alertdialog"
      aria-modal="true"
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
      className="fixed inset-0 z-[100] flex items-center justify-center bg-black/70 p-4 backdrop-blur-[4px]"
      onKeyDown={trapTab}
    >
      <div ref={card} tabIndex={-1} className="vsl-card flex w-full max-w-[512px] flex-col gap-5 p-6 shadow-2xl">
        {children}
      </div>
    </div>
  );
}
