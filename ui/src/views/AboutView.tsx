import { Info, RotateCcw, Shield } from "lucide-react";
import type { AppIdentity } from "../bridge";

export interface AboutViewProps {
  identity: AppIdentity;
  onOpenWizard: () => void;
}

// The training run of the guard adapter that the shipped guard model was built from.
const guardAdapterRunId = "2603184795216034";

const mono = "font-mono text-vsl-text";

export function AboutView({ identity, onOpenWizard }: AboutViewProps) {
  return (
    <div className="mx-auto flex w-full max-w-[896px] flex-col gap-6 p-6 sm:p-8">
      <header className="flex flex-col gap-4 sm:flex-row sm:items-start sm:justify-between">
        <div className="min-w-0">
          <h1 className="text-2xl font-semibold text-vsl-text">About Vorsel Doror</h1>
          <p className="text-xs text-vsl-muted">{identity.tagline}</p>
        </div>
        <button
          type="button"
          className="vsl-btn-secondary inline-flex w-fit shrink-0 items-center gap-1.5 px-3 py-1.5 text-xs"
          onClick={onOpenWizard}
        >
          <RotateCcw aria-hidden className="size-3.5" /> Launch Setup Wizard
        </button>
      </header>

      <div className="grid gap-4 sm:grid-cols-2">
        <section className="vsl-bento flex flex-col gap-2 p-5">
          <h2 className="font-mono text-xs text-vsl-muted">IDENTITY & RELEASE</h2>
          <p className="text-base font-semibold text-vsl-text">{identity.application_name}</p>
          <div className="flex flex-col gap-0.5 font-mono text-xs break-words text-vsl-muted">
            <p>Parent Company: {identity.company}</p>
            <p>
              Stage: {identity.release_stage} (v{identity.version})
            </p>
            <p>Agent Model: {identity.default_agent_model || "vorsel-guard-agent-1.7b"}</p>
            <p>Security Model: {identity.default_security_model}</p>
          </div>
        </section>
        <section className="vsl-bento flex flex-col gap-2 p-5">
          <h2 className="font-mono text-xs text-vsl-muted">OPEN MODEL PROVENANCE</h2>
          <p className="text-xs leading-relaxed text-vsl-muted">
            • <strong className="text-vsl-text">Agent 1.7B</strong>: Apache-2.0 Qwen/Qwen3-1.7B base (
            <code className={mono}>70d244cc</code>) + corrective QLoRA v6 merged Q4_K_M GGUF via{" "}
            <code className={mono}>llama.cpp</code>.
          </p>
          <p className="text-xs leading-relaxed text-vsl-muted">
            • <strong className="text-vsl-text">Doror 4B</strong>: Apache-2.0 Qwen/Qwen3.5-4B base +{" "}
            <code className={mono}>{guardAdapterRunId}</code> LoRA r=8 security classifier (Q8_0 GGUF & MLX).
          </p>
        </section>
      </div>

      <section className="vsl-bento flex flex-col gap-3 p-5">
        <h2 className="flex items-center gap-2 text-sm font-semibold text-vsl-text">
          <Shield aria-hidden className="size-4 text-vsl-accent-text" /> Platform & Packaging Disclosure
        </h2>
        <p className="text-xs text-vsl-muted">
          This native Debian Linux (<code className={mono}>x86-64</code>) build runs llama.cpp on the{" "}
          <strong className="text-vsl-text">CPU</strong>; Metal GPU acceleration exists only on Apple machines. App
          updates arrive as <code className={mono}>.deb</code> packages, checked with dpkg-deb before they open.
        </p>
        <p className="text-xs text-vsl-muted">
          <Info aria-hidden className="mr-1 inline size-3.5 align-[-2px] text-vsl-info" />
          Autonomous tool execution is disabled (<code className={mono}>executed: false</code> proposals only). Sign-in
          sessions use AES-256-GCM encrypted user-only storage (<code className={mono}>0600</code>), while optional BYOK
          provider keys stay sealed in the system keyring.
        </p>
      </section>
    </div>
  );
}
