import { Construction } from "lucide-react";

// Stands in for a view that is not built yet, so the sidebar can reach it.
export function ViewPlaceholder({ title, summary }: { title: string; summary: string }) {
  return (
    <section data-placeholder-view={title} className="flex flex-col gap-4 p-6">
      <h1 className="text-xl font-semibold text-vsl-text">{title}</h1>
      <div className="vsl-bento flex items-start gap-3 p-5">
        <Construction aria-hidden className="size-5 shrink-0 text-vsl-warning" />
        <div className="flex flex-col gap-1">
          <p className="text-sm font-medium text-vsl-text">This view is not available yet.</p>
          <p className="text-xs text-vsl-muted">{summary}</p>
        </div>
      </div>
    </section>
  );
}
