import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { BusySpinner } from "./Messages";

interface DialogFrameProps {
  // Ids of the title and of the text that describes the dialog.
  labelledBy: string;
  describedBy: string;
  busy: boolean;
  onCancel: () => void;
  onConfirm: () => void;
  confirmLabel: string;
  // The confirm button's fill, border and text, in the dialog's tone.
  confirmTone: string;
  // Everything above the footer.
  children: ReactNode;
}

// The modal layer, card and footer every confirmation dialog uses: focus
// moves to Cancel on open and back on close, Tab stays inside, Escape cancels
// unless busy, and both buttons wait while busy.
export function DialogFrame(props: DialogFrameProps) {
  const { labelledBy, describedBy, busy, onCancel, onConfirm, confirmLabel, confirmTone, children } = props;
  const card = useRef<HTMLDivElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const busyNow = useRef(busy);
  busyNow.current = busy;
  const cancelNow = useRef(onCancel);
  cancelNow.current = onCancel;

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (cancelButton.current ?? card.current)?.focus();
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
      className="vsl-dialog-layer fixed inset-0 z-[100] flex items-center justify-center p-4"
      onKeyDown={trapTab}
    >
      <div ref={card} tabIndex={-1} className="vsl-card flex w-full max-w-[512px] flex-col gap-5 p-6 shadow-2xl">
        {children}
        <div className="flex justify-end gap-2 border-t border-vsl-border pt-4">
          <button
            ref={cancelButton}
            type="button"
            className="vsl-btn-secondary px-3 py-1.5 text-xs disabled:opacity-50"
            disabled={busy}
            onClick={onCancel}
          >
            Cancel
          </button>
          <button
            type="button"
            className={`inline-flex items-center rounded-[7px] border px-3 py-1.5 text-xs font-semibold hover:brightness-95 disabled:opacity-50 ${confirmTone}`}
            disabled={busy}
            aria-busy={busy}
            onClick={onConfirm}
          >
            {busy && <BusySpinner className="mr-1 inline size-3" />}
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
