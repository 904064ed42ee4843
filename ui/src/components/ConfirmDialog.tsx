import { Trash2 } from "lucide-react";
import { useId, useRef } from "react";
import { DialogFrame } from "./DialogFrame";
import { BusySpinner } from "./Messages";

interface ConfirmDialogProps {
  title: string;
  message: string;
  confirmLabel: string;
  busy?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

// Asks before a destructive action. Cancel has the focus first, so Enter
// alone never destroys anything.
export function ConfirmDialog({ title, message, confirmLabel, busy = false, onCancel, onConfirm }: ConfirmDialogProps) {
  const id = useId();
  const cancelButton = useRef<HTMLButtonElement>(null);
  return (
    <DialogFrame labelledBy={`${id}-title`} describedBy={`${id}-message`} busy={busy} onCancel={onCancel} initialFocus={cancelButton}>
      <div className="flex items-start gap-3">
        <div className="flex size-10 shrink-0 items-center justify-center rounded-lg border border-vsl-threat/40 bg-vsl-threat/12 text-vsl-threat">
          <Trash2 aria-hidden className="size-5" />
        </div>
        <div className="flex min-w-0 flex-col gap-2">
          <h2 id={`${id}-title`} className="text-base font-semibold text-vsl-text">
            {title}
          </h2>
          <p id={`${id}-message`} className="text-sm leading-relaxed text-vsl-muted">
            {message}
          </p>
        </div>
      </div>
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
          className="inline-flex items-center rounded-[7px] border border-vsl-threat/50 bg-vsl-threat px-3 py-1.5 text-xs font-semibold text-vsl-accent-ink hover:brightness-95 disabled:opacity-50"
          disabled={busy}
          aria-busy={busy}
          onClick={onConfirm}
        >
          {busy && <BusySpinner className="mr-1 inline size-3" />}
          {confirmLabel}
        </button>
      </div>
    </DialogFrame>
  );
}
