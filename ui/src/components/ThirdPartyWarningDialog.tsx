import { TriangleAlert } from "lucide-react";
import { useId } from "react";
import { DialogFrame } from "./DialogFrame";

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
      "Local-Only Privacy Mode is currently enforced, blocking any prompts from leaving this computer to external cloud models.",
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

  return (
    <DialogFrame
      labelledBy={`${id}-title`}
      describedBy={`${id}-first ${id}-second`}
      busy={busy}
      onCancel={onCancel}
      onConfirm={onConfirm}
      confirmLabel={confirm}
      // The page colour reads on the fill in both themes: dark on the bright
      // dark-theme tone, light on the deeper light-theme one.
      confirmTone="border-vsl-warning/50 bg-vsl-warning text-vsl-bg"
    >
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
    </DialogFrame>
  );
}
