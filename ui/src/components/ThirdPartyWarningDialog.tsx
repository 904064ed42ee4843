import { TriangleAlert } from "lucide-react";
import { useEffect, useId, useRef, type KeyboardEvent } from "react";
import { BusySpinner } from "./Messages";

export type WarningVariant = "security_classifier" | "cloud_locked" | "assistant_cloud" | "assistant_local" | string;

interface WarningTexts {
  title: string;
  first: string;
  second: string;
  confirm: string;
}

const texts: Record<"security_classifier" | "cloud_locked" | "assistant_cloud" | "assistant_local", WarningTexts> = {
  security_classifier: {
    title: "Third-Party Security Model Warning",
    first:
      "You are switching from Vorsel Doror 4B to a third-party security model. Vorsel has not verified the security accuracy, reliability, or protection capabilities of this model. Its performance may differ significantly from Vorsel Doror 4B.",
    second: "Proceed only if you understand and accept these risks.",
    confirm: "Accept Risk & Continue",
  },
  cloud_locked: {
    title: "Local-Only Privacy Mode Active",
    first:
      "Local-Only Privacy Mode is currently enforced, blocking any prompts from leaving your Mac to external cloud models.",
    second:
      "To use an external cloud provider (and hand off external privacy control), open Privacy Settings and turn off Enforce Local-Only Privacy Mode.",
    confirm: "Open Privacy Settings",
  },
  assistant_cloud: {
    title: "Third-Party Model Privacy & Control Notice",
    first:
      "You are switching from Vorsel's built-in local runtime to an external third-party cloud model. Once approved prompts leave your device, Vorsel no longer retains full privacy or data-retention control over how the external provider processes or stores those requests.",
    second:
      "Vorsel Doror 4B continues local PII redaction and security checks prior to dispatch. Proceed only if you understand and accept reduced Vorsel privacy control.",
    confirm: "Understand & Switch Model",
  },
  assistant_local: {
    title: "Third-Party Model Privacy & Control Notice",
    first:
      "You are switching from Vorsel Doror Agent 1.7B to a third-party local model. Prompts stay on this machine and Vorsel Doror 4B continues inspection, but model weights, safety alignment, and outputs are outside Vorsel's direct control.",
    second: "Proceed only if you understand and accept these boundaries.",
    confirm: "Understand & Switch Model",
  },
};

function textsFor(variant: WarningVariant): WarningTexts {
  if (variant === "security_classifier" || variant === "cloud_locked" || variant === "assistant_cloud")
    return texts[variant];
  return texts.assistant_local;
}

interface ThirdPartyWarningDialogProps {
  open: boolean;
  targetModel: string | null | undefined;
  variant?: WarningVariant;
  busy?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

export function ThirdPartyWarningDialog(props: ThirdPartyWarningDialogProps) {
  if (!props.open || !props.targetModel) return null;
  return <OpenDialog {...props} targetModel={props.targetModel} />;
}

function OpenDialog({
  targetModel,
  variant = "security_classifier",
  busy = false,
  onCancel,
  onConfirm,
}: ThirdPartyWarningDialogProps & { targetModel: string }) {
  const { title, first, second, confirm } = textsFor(variant);
  const id = useId();
  const card = useRef<HTMLDivElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const busyNow = useRef(busy);
  busyNow.current = busy;
  const cancelNow = useRef(onCancel);
  cancelNow.current = onCancel;

  // Focus moves into the dialog when it opens and back where it was when it closes.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (cancelButton.current ?? card.current)?.focus();
    return () => {
      if (before && before.isConnected) before.focus();
    };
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

  // Tab and Shift+Tab cycle inside the card.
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
      aria-labelledby={`${id}-title`}
      aria-describedby={`${id}-first ${id}-second`}
      className="fixed inset-0 z-[100] flex items-center justify-center bg-black/70 p-4 backdrop-blur-[4px]"
      onKeyDown={trapTab}
    >
      <div ref={card} tabIndex={-1} className="vsl-card flex w-full max-w-[512px] flex-col gap-5 p-6 shadow-2xl">
        <div className="flex items-start gap-3">
          <div className="flex size-10 shrink-0 items-center justify-center rounded-lg border border-vsl-warning/40 bg-vsl-warning/12 text-vsl-warning">
            <TriangleAlert aria-hidden className="size-5" />
          </div>
          <div className="min-w-0">
            <h2 id={`${id}-title`} className="text-base font-semibold text-vsl-text">
              {title}
            </h2>
            <p className="font-mono text-xs text-vsl-muted">
              Target model: <span className="text-vsl-warning">{targetModel}</span>
            </p>
          </div>
        </div>
        <div className="flex flex-col gap-3 text-sm leading-relaxed text-vsl-muted">
          <p id={`${id}-first`}>{first}</p>
          <p id={`${id}-second`} className="font-medium text-vsl-text">
            {second}
          </p>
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
            className="inline-flex items-center rounded-[7px] border border-vsl-warning/50 bg-vsl-warning px-3 py-1.5 text-xs font-semibold text-[#09090B] hover:brightness-95 disabled:opacity-50"
            disabled={busy}
            aria-busy={busy}
            onClick={onConfirm}
          >
            {busy && <BusySpinner className="mr-1 inline size-3" />}
            {confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
