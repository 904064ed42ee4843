import { MessageSquarePlus, Trash2 } from "lucide-react";
import { memo, useRef } from "react";
import type { ChatConversation } from "../../bridge";
import { useGrowingWindow } from "./growingWindow";

interface HistoryColumnProps {
  conversations: ChatConversation[];
  selectedId: string | null;
  search: string;
  onSearch: (text: string) => void;
  onNewChat: () => void;
  onSelect: (id: string) => void;
  onDelete: (id: string) => void;
}

const rowsPerPage = 40;

export function HistoryColumn({ conversations, selectedId, search, onSearch, onNewChat, onSelect, onDelete }: HistoryColumnProps) {
  const list = useRef<HTMLUListElement>(null);
  const rows = useGrowingWindow({ total: conversations.length, page: rowsPerPage, resetKey: search, root: list });
  return (
    <aside
      aria-label="Chat history"
      className="hidden w-[240px] shrink-0 flex-col gap-3 border-r border-vsl-border bg-vsl-bg-elevated/60 p-3 md:flex"
    >
      <button type="button" onClick={onNewChat} className="vsl-btn-primary inline-flex w-full items-center justify-center gap-2 px-3 py-2 text-xs">
        <MessageSquarePlus aria-hidden className="size-4" /> New Chat
      </button>
      <input
        type="search"
        value={search}
        onChange={(event) => onSearch(event.target.value)}
        aria-label="Search conversations"
        placeholder="Search conversations..."
        className="vsl-input w-full px-3 py-1.5 text-xs"
      />
      <ul ref={list} className="vsl-scroll -mx-1 flex flex-1 flex-col gap-0.5 overflow-y-auto px-1">
        {conversations.length === 0 ? (
          <li className="py-6 text-center text-xs text-vsl-muted">No saved conversations yet</li>
        ) : (
          conversations.slice(0, rows.count).map((conversation) => (
            <HistoryRow
              key={conversation.id}
              id={conversation.id}
              title={conversation.title}
              selected={conversation.id === selectedId}
              onSelect={onSelect}
              onDelete={onDelete}
            />
          ))
        )}
        {rows.more && <li key={rows.count} ref={rows.marker} aria-hidden className="h-4 shrink-0" />}
      </ul>
    </aside>
  );
}

const HistoryRow = memo(function HistoryRow({
  id,
  title,
  selected,
  onSelect,
  onDelete,
}: {
  id: string;
  title: string;
  selected: boolean;
  onSelect: (id: string) => void;
  onDelete: (id: string) => void;
}) {
  return (
    <li
      className={`group flex items-center rounded-lg border text-xs ${
        selected
          ? "border-vsl-border bg-vsl-surface font-medium text-vsl-text"
          : "border-transparent text-vsl-muted hover:bg-vsl-surface-raised hover:text-vsl-text"
      }`}
    >
      <button
        type="button"
        aria-current={selected ? "true" : undefined}
        onClick={() => onSelect(id)}
        className="min-w-0 flex-1 truncate px-2.5 py-2 text-left"
      >
        {title}
      </button>
      <button
        type="button"
        aria-label="Delete conversation"
        title="Delete conversation"
        onClick={(event) => {
          event.stopPropagation();
          onDelete(id);
        }}
        className="mr-1 rounded p-1 text-vsl-dim opacity-0 group-hover:opacity-100 hover:text-vsl-threat focus-visible:opacity-100"
      >
        <Trash2 aria-hidden className="size-3.5" />
      </button>
    </li>
  );
});
