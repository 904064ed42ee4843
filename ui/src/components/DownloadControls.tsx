import { Pause, Play, X } from "lucide-react";

const iconButton = "vsl-btn-secondary inline-flex size-9 shrink-0 items-center justify-center";

interface DownloadControlsProps {
  // Each button's tooltip, which is also its accessible name.
  labels: { pause: string; resume: string; cancel: string };
  onPause: () => void;
  onResume: () => void;
  onCancel: () => void;
}

// Pause, resume and cancel of a running download. Never disabled: they act
// on a download whose start command is still waiting.
export function DownloadControls({ labels, onPause, onResume, onCancel }: DownloadControlsProps) {
  return (
    <>
      <button type="button" className={iconButton} title={labels.pause} aria-label={labels.pause} onClick={onPause}>
        <Pause aria-hidden className="size-4" />
      </button>
      <button type="button" className={iconButton} title={labels.resume} aria-label={labels.resume} onClick={onResume}>
        <Play aria-hidden className="size-4" />
      </button>
      <button
        type="button"
        className={`${iconButton} text-vsl-threat`}
        title={labels.cancel}
        aria-label={labels.cancel}
        onClick={onCancel}
      >
        <X aria-hidden className="size-4" />
      </button>
    </>
  );
}
