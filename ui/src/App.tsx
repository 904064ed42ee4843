import { ShieldCheck } from "lucide-react";
import { useEffect, useState } from "react";
import { bridge, type AppIdentity } from "./bridge";

type IdentityState =
  | { kind: "loading" }
  | { kind: "ready"; identity: AppIdentity }
  | { kind: "failed"; error: string };

export function App() {
  const [state, setState] = useState<IdentityState>({ kind: "loading" });

  useEffect(() => {
    let live = true;
    bridge.getIdentity().then(
      (identity) => live && setState({ kind: "ready", identity }),
      (error: unknown) => live && setState({ kind: "failed", error: String(error) }),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main
      data-state={state.kind}
      className="flex min-h-screen items-center justify-center bg-[#09090b] p-8 text-zinc-100"
    >
      {state.kind === "loading" && <p className="text-sm text-zinc-400">Loading…</p>}
      {state.kind === "failed" && (
        <p className="max-w-xl rounded-lg border border-red-900 bg-red-950/50 p-4 text-sm text-red-200">
          {state.error}
        </p>
      )}
      {state.kind === "ready" && <IdentityCard identity={state.identity} />}
    </main>
  );
}

function IdentityCard({ identity }: { identity: AppIdentity }) {
  return (
    <section className="flex flex-col items-center gap-4 text-center">
      <ShieldCheck aria-hidden className="size-14 text-emerald-400" strokeWidth={1.5} />
      <h1 className="text-4xl font-semibold tracking-tight">{identity.application_name}</h1>
      <p className="text-lg text-zinc-300">{identity.tagline}</p>
      <p className="text-sm text-zinc-500">
        {identity.company} · {identity.release_stage} · {identity.version}
      </p>
    </section>
  );
}
