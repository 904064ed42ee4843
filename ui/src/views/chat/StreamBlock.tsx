import { memo, useEffect, useSyncExternalStore } from "react";
import { MarkdownMessage } from "../../components/MarkdownMessage";
import type { StreamBuffer } from "./streamBuffer";

const Settled = memo(function Settled({ content }: { content: string }) {
  return <MarkdownMessage content={content} />;
});

// The answer while it streams. Only this block re-renders per frame: the
// settled segments keep their rendering and only the tail is drawn again.
// It is no live region; the finished answer is announced once elsewhere.
export function StreamBlock({ stream, onGrow }: { stream: StreamBuffer; onGrow: () => void }) {
  const { segments, tail } = useSyncExternalStore(stream.subscribe, stream.getSnapshot);
  const empty = segments.length === 0 && tail === "";

  useEffect(onGrow, [segments, tail, onGrow]);

  return (
    <div aria-busy="true" aria-label="Answer in progress" role="region" className="flex flex-col gap-2">
      {empty ? (
        <p className="animate-pulse font-mono text-xs text-vsl-muted">Inspecting with Vorsel Doror &amp; generating locally...</p>
      ) : (
        <>
          {segments.map((segment, index) => (
            <Settled key={index} content={segment} />
          ))}
          {tail !== "" && <MarkdownMessage content={tail} />}
        </>
      )}
    </div>
  );
}
