import { Trash2 } from "lucide-react";
import { useId } from "react";
import { DialogFrame } from "./DialogFrame";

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
  return (
    <DialogFrame
      labelledBy={`${id}-title`}
      describedBy={`${id}-message`}
      busy={busy}
      onCancel={onCancel}
      onConfirm={onConfirm}
      confirmLabel={confirmLabel}
      // The page colour reads on the fill in both themes: dark on the bright
      // dark-theme tone, light on the deeper light-theme one.
      confirmTone="border-vsl-threat/50 bg-vsl-threat text-vsl-bg"
    >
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
    </DialogFrame>
  );
}
