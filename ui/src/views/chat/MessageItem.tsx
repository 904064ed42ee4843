import { ChevronDown, ChevronUp, Play, RotateCcw, Shield, ShieldCheck } from "lucide-react";
import { memo } from "react";
import type { StoredChatMessage, ToolProposal } from "../../bridge";
import { CopyLabel } from "../../components/CodeBlock";
import { MarkdownMessage } from "../../components/MarkdownMessage";
import { BusySpinner } from "../../components/Messages";

// The state of one message's read-only tool runs, by tool name.
export type ToolRuns = Record<string, { running: boolean; result: string | null }>;

interface MessageItemProps {
  message: StoredChatMessage;
  canRegenerate: boolean;
  copied: boolean;
  expanded: boolean;
  tools: ToolRuns | undefined;
  onCopy: (message: StoredChatMessage) => void;
  onRegenerate: () => void;
  onToggleDetails: (messageId: string) => void;
  onRunTool: (messageId: string, proposal: ToolProposal) => void;
}

// One stored message. Memoised: a long conversation renders each message
// once, not again for every change elsewhere in the view.
// The core keeps a message's proposals as they were saved and never reads
// them; they were the agent's ToolProposal records when saved.
const storedProposals = (message: StoredChatMessage) => message.proposals as ToolProposal[];

export const MessageItem = memo(function MessageItem(props: MessageItemProps) {
  const { message } = props;
  if (message.role === "user")
    return (
      <div className="flex justify-end">
        <div className="max-w-[90%] rounded-2xl border border-vsl-border bg-vsl-surface-raised px-4 py-2.5 text-sm break-words whitespace-pre-wrap text-vsl-text sm:max-w-[82%]">
          {message.content}
        </div>
      </div>
    );
  return <AssistantMessage {...props} />;
});

function AssistantMessage({
  message,
  canRegenerate,
  copied,
  expanded,
  tools,
  onCopy,
  onRegenerate,
  onToggleDetails,
  onRunTool,
}: MessageItemProps) {
  return (
    <article aria-label="Assistant message" className="flex flex-col gap-2">
      <MarkdownMessage content={message.content} />
      {storedProposals(message).map((proposal, index) => (
        <ProposalCard
          key={`${proposal.name}-${index}`}
          proposal={proposal}
          run={tools?.[proposal.name]}
          onRun={() => onRunTool(message.id, proposal)}
        />
      ))}
      <div className="flex flex-wrap items-center gap-3 text-[11px] text-vsl-muted">
        <button type="button" onClick={() => onCopy(message)} className="inline-flex items-center gap-1 hover:text-vsl-text">
          <CopyLabel copied={copied} />
        </button>
        {canRegenerate && (
          <button type="button" onClick={onRegenerate} className="inline-flex items-center gap-1 hover:text-vsl-text">
            <RotateCcw aria-hidden className="size-3" /> Regenerate
          </button>
        )}
        <button
          type="button"
          aria-expanded={expanded}
          onClick={() => onToggleDetails(message.id)}
          className="inline-flex items-center gap-1 hover:text-vsl-text"
        >
          <ShieldCheck aria-hidden className="size-3" />
          Security Details ({message.final_action || "ALLOW"})
          {expanded ? <ChevronUp aria-hidden className="size-3" /> : <ChevronDown aria-hidden className="size-3" />}
        </button>
      </div>
      {expanded && <DetailsCard message={message} />}
    </article>
  );
}

function ProposalCard({
  proposal,
  run,
  onRun,
}: {
  proposal: ToolProposal;
  run: { running: boolean; result: string | null } | undefined;
  onRun: () => void;
}) {
  return (
    <section
      aria-label={`Tool Proposal: ${proposal.name}`}
      className="flex flex-col gap-2 rounded-xl border border-vsl-info/40 bg-vsl-info/10 p-3"
    >
      <div className="flex flex-wrap items-center gap-2">
        <Shield aria-hidden className="size-3.5 text-vsl-info" />
        <span className="text-xs font-semibold text-vsl-text">Tool Proposal: {proposal.name}</span>
        <span className="rounded border border-vsl-border px-1.5 py-0.5 font-mono text-[10px] text-vsl-muted">
          executed: false
        </span>
        {!proposal.is_write_action && (
          <button
            type="button"
            onClick={onRun}
            disabled={run?.running}
            className="vsl-btn-secondary ml-auto inline-flex items-center gap-1 px-2 py-1 text-[11px] disabled:opacity-50"
          >
            {run?.running ? <BusySpinner className="size-3" /> : <Play aria-hidden className="size-3" />}
            {" Run Read Inspection"}
          </button>
        )}
      </div>
      <code className="font-mono text-[11px] break-all text-vsl-muted">{JSON.stringify(proposal.arguments)}</code>
      {run?.result != null && (
        <pre
          role="region"
          aria-label={`Result of ${proposal.name}`}
          tabIndex={0}
          className="vsl-scroll max-h-64 overflow-auto rounded-lg border border-vsl-border bg-vsl-bg-elevated p-2 font-mono text-[11px] whitespace-pre-wrap text-vsl-text"
        >
          {run.result}
        </pre>
      )}
    </section>
  );
}

function DetailsCard({ message }: { message: StoredChatMessage }) {
  return (
    <div className="flex flex-col gap-1 rounded-xl border border-vsl-border bg-vsl-bg-elevated p-3 font-mono text-[11px] text-vsl-muted">
      <p>Doror: {message.dovoz_model}</p>
      <p>
        Generation Runtime: {message.provider} ({message.model})
      </p>
      <p>
        Decision: {message.final_action} • Latency: {message.latency_ms}ms
      </p>
      {message.inspection_summary != null && (
        <pre
          role="region"
          aria-label="Inspection summary"
          tabIndex={0}
          className="vsl-scroll mt-1 max-h-72 overflow-auto whitespace-pre-wrap text-vsl-text"
        >
          {JSON.stringify(message.inspection_summary, null, 2)}
        </pre>
      )}
    </div>
  );
}
