import { MessageSquarePlus, PanelLeft, Shield, ShieldAlert, ShieldCheck, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import {
  bridge,
  type AppSettings,
  type ChatConversation,
  type CredentialStatus,
  type EngineStatusReport,
  type OllamaStatus,
  type ProviderProfile,
  type StoredChatMessage,
  type ToolProposal,
} from "../bridge";
import { ErrorBox } from "../components/Messages";
import { ThirdPartyWarningDialog } from "../components/ThirdPartyWarningDialog";
import { ToneChip } from "../components/ToneChip";
import { useDraft, useDraftStore } from "../lib/drafts";
import { errorText } from "../lib/errorText";
import type { Refresh, SaveSettings } from "../lib/callbacks";
import { useChatSession, type TurnContext } from "./chat/chatSession";
import { Composer } from "./chat/Composer";
import { searchConversations, upsertConversation } from "./chat/conversation";
import { useGrowingWindow } from "./chat/growingWindow";
import { HistoryColumn } from "./chat/HistoryColumn";
import { MessageItem, type ToolRuns } from "./chat/MessageItem";
import { ModelMenu } from "./chat/ModelMenu";
import { buildModelOptions, builtInModel, builtInProviderId, type AssistantModelOption } from "./chat/modelOptions";
import { StreamBlock } from "./chat/StreamBlock";

export interface ChatViewProps {
  settings: AppSettings;
  engineStatus: EngineStatusReport;
  ollama: OllamaStatus | null;
  providers: ProviderProfile[];
  credentials: CredentialStatus[];
  discoveredModelsByProvider: Record<string, string[]>;
  onLogsUpdated: Refresh;
  onRefreshEngine: Refresh;
  onUpdateSettings: SaveSettings;
  onNavigatePrivacy: () => void;
}

interface PendingSwitch {
  providerId: string;
  model: string;
  isCloud: boolean;
  lockedByPrivacy: boolean;
}

export const composerDraftKey = "chat.composer";

const suggestions = [
  "Summarize how Vorsel Doror 4B cooperates with deterministic policy.",
  "Inspect which local models and runtimes are ready on this computer.",
  "Draft a zero-trust security checklist for local LLM inference.",
  "Verify local security audit hash-chain integrity.",
];

const copiedFor = 1400;
const messagesPerPage = 24;

export function ChatView(props: ChatViewProps) {
  const { settings, engineStatus, ollama, onLogsUpdated, onRefreshEngine, onUpdateSettings, onNavigatePrivacy } = props;
  const session = useChatSession();
  const drafts = useDraftStore();
  const turn = useSyncExternalStore(session.subscribe, session.getSnapshot);
  const [composer, setComposer] = useDraft(composerDraftKey, "");

  const [conversations, setConversations] = useState<ChatConversation[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [tools, setTools] = useState<Record<string, ToolRuns>>({});
  const [menuOpen, setMenuOpen] = useState(false);
  const [historyShown, setHistoryShown] = useState(true);
  const [pendingSwitch, setPendingSwitch] = useState<PendingSwitch | null>(null);
  const scroller = useRef<HTMLElement>(null);
  // To the end of the view: the last message shows above the composer, which
  // stays on top of the content's lower edge.
  const scrollToEnd = useCallback(() => {
    const element = scroller.current;
    element?.scrollTo?.({ top: element.scrollHeight, behavior: "smooth" });
  }, []);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const providerId = settings.external_provider_id || builtInProviderId;
  const model = settings.active_chat_model || builtInModel;
  const localOnly = settings.local_only_privacy_mode === true;
  const busy = turn.requestId !== null;
  const selected = conversations.find((entry) => entry.id === selectedId) ?? null;

  // Mount: the saved list, and the stream while the view is shown.
  useEffect(() => {
    let live = true;
    const release = session.holdStream();
    const stopSaved = session.onSaved((stored) => {
      setConversations((list) => upsertConversation(list, stored));
      setSelectedId(stored.id);
    });
    bridge.listConversations().then(
      (list) => {
        if (!live) return;
        const known = session.withStored(list ?? []);
        setConversations(known);
        setSelectedId((current) => current ?? known[0]?.id ?? null);
      },
      (failure: unknown) => {
        if (live) session.setError(errorText(failure));
      },
    );
    return () => {
      live = false;
      release();
      stopSaved();
    };
  }, [session]);

  useEffect(
    () => () => {
      if (copyTimer.current) clearTimeout(copyTimer.current);
    },
    [],
  );

  const messageCount = selected?.messages.length ?? 0;
  useEffect(scrollToEnd, [messageCount, selectedId, scrollToEnd]);

  // Escape stops a running generation, unless a menu or dialog takes it.
  const menuOpenNow = useRef(menuOpen);
  menuOpenNow.current = menuOpen;
  const switchOpenNow = useRef(pendingSwitch !== null);
  switchOpenNow.current = pendingSwitch !== null;
  useEffect(() => {
    if (!busy) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || menuOpenNow.current || switchOpenNow.current) return;
      event.preventDefault();
      session.cancel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [busy, session]);

  const context = (): TurnContext => ({
    conversation: selected,
    providerId,
    providerModel: model,
    onLogsUpdated,
    onRefreshEngine,
  });

  const sendComposer = () => {
    void session.send(composer, context(), { composer: { drafts, key: composerDraftKey, typed: composer } });
  };

  const newChat = () => {
    setSelectedId(null);
    drafts.delete(composerDraftKey);
    session.clearNotices();
  };

  const deleteConversation = useCallback(
    async (id: string) => {
      try {
        await bridge.deleteConversation(id);
      } catch (failure) {
        session.setError(errorText(failure));
        return;
      }
      session.forget(id);
      setConversations((list) => list.filter((entry) => entry.id !== id));
      setSelectedId((current) => (current === id ? null : current));
    },
    [session],
  );

  const copy = useCallback(async (message: StoredChatMessage) => {
    try {
      await navigator.clipboard.writeText(message.content);
    } catch {
      return;
    }
    setCopiedId(message.id);
    if (copyTimer.current) clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => {
      copyTimer.current = null;
      setCopiedId(null);
    }, copiedFor);
  }, []);

  const toggleDetails = useCallback((id: string) => {
    setExpanded((shown) => ({ ...shown, [id]: !shown[id] }));
  }, []);

  const runTool = useCallback(async (messageId: string, proposal: ToolProposal) => {
    const put = (running: boolean, result: string | null) =>
      setTools((all) => ({
        ...all,
        [messageId]: { ...all[messageId], [proposal.name]: { running, result } },
      }));
    put(true, null);
    let text: string;
    try {
      text = JSON.stringify(await bridge.executeApprovedReadTool(proposal.name, proposal.arguments, true), null, 2);
    } catch (failure) {
      text = errorText(failure);
    }
    put(false, text ?? "null");
  }, []);

  // Kept in a ref so the memoised messages keep one stable callback.
  const contextNow = useRef(context);
  contextNow.current = context;
  const regenerate = useCallback(() => {
    void session.regenerate(contextNow.current());
  }, [session]);

  const options = useMemo(
    () =>
      buildModelOptions(settings, props.providers, props.credentials, ollama, props.discoveredModelsByProvider, false),
    [settings, props.providers, props.credentials, ollama, props.discoveredModelsByProvider],
  );
  const isLocked = useCallback((option: AssistantModelOption) => localOnly && option.isCloud, [localOnly]);

  const saveModel = async (chosen: { providerId: string; model: string }) => {
    try {
      await onUpdateSettings({
        external_provider_id: chosen.providerId,
        active_chat_model: chosen.model,
        external_model: chosen.model,
      });
    } catch (failure) {
      session.setError(errorText(failure));
    }
  };

  const chooseModel = (option: AssistantModelOption) => {
    setMenuOpen(false);
    if (option.providerId === builtInProviderId) {
      void saveModel(option);
      return;
    }
    setPendingSwitch({
      providerId: option.providerId,
      model: option.model,
      isCloud: option.isCloud,
      lockedByPrivacy: isLocked(option),
    });
  };

  const confirmSwitch = () => {
    const chosen = pendingSwitch;
    setPendingSwitch(null);
    if (!chosen) return;
    if (chosen.lockedByPrivacy) onNavigatePrivacy();
    else void saveModel(chosen);
  };

  const visible = useMemo(() => searchConversations(conversations, search), [conversations, search]);
  const messages = selected?.messages ?? [];
  const last = messages[messages.length - 1];
  // A long conversation opens on its latest messages; older ones come as the person scrolls up.
  const earlier = useGrowingWindow({
    total: messages.length,
    page: messagesPerPage,
    resetKey: selectedId,
    root: scroller,
    growsUpward: true,
  });
  const empty = messages.length === 0 && !busy;

  return (
    <div className="flex h-full min-h-0">
      {historyShown && (
        <HistoryColumn
          conversations={visible}
          selectedId={selectedId}
          search={search}
          onSearch={setSearch}
          onNewChat={newChat}
          onSelect={setSelectedId}
          onDelete={(id) => void deleteConversation(id)}
        />
      )}
      <section
        ref={scroller}
        aria-label="Vorsel Assistant"
        className="vsl-scroll relative flex min-w-0 flex-1 flex-col overflow-y-auto [overflow-anchor:none]"
      >
        <header className="vsl-glass-bar sticky top-0 z-20 flex flex-wrap items-center justify-between gap-2 px-4 py-2.5">
          <div className="flex min-w-0 flex-wrap items-center gap-2">
            <button
              type="button"
              onClick={() => setHistoryShown((shown) => !shown)}
              aria-label={historyShown ? "Hide chat history" : "Show chat history"}
              title={historyShown ? "Hide chat history" : "Show chat history"}
              className="vsl-btn-secondary hidden items-center gap-1.5 px-2.5 py-1.5 text-xs md:inline-flex"
            >
              <PanelLeft aria-hidden className="size-3.5" /> History
            </button>
            <button
              type="button"
              onClick={newChat}
              className="vsl-btn-secondary inline-flex items-center gap-1.5 px-2.5 py-1.5 text-xs md:hidden"
            >
              <MessageSquarePlus aria-hidden className="size-3.5" /> New
            </button>
            <ModelMenu
              options={options}
              activeProvider={providerId}
              activeModel={model}
              isLocked={isLocked}
              open={menuOpen}
              onOpenChange={setMenuOpen}
              onChoose={chooseModel}
            />
          </div>
          <div className="flex flex-wrap items-center gap-2">
            <ToneChip tone="neutral">
              {providerId === builtInProviderId ? "Local Inference" : `Provider: ${providerId}`}
              {localOnly ? " • Local-Only" : ""}
            </ToneChip>
            <GuardChip engineStatus={engineStatus} ollama={ollama} />
          </div>
        </header>

        <div className="mx-auto flex w-full max-w-[48rem] flex-1 flex-col gap-6 px-4 py-6">
          {!empty && earlier.more && <div key={earlier.count} ref={earlier.marker} aria-hidden className="h-px" />}
          {empty ? (
            <EmptyState onPick={(text) => void session.send(text, context())} />
          ) : (
            messages.slice(messages.length - earlier.count).map((message) => (
              <MessageItem
                key={message.id}
                message={message}
                canRegenerate={message === last && message.role === "assistant" && !busy}
                copied={copiedId === message.id}
                expanded={expanded[message.id] === true}
                tools={tools[message.id]}
                onCopy={copy}
                onRegenerate={regenerate}
                onToggleDetails={toggleDetails}
                onRunTool={runTool}
              />
            ))
          )}
          {busy && <StreamBlock stream={session.stream} onGrow={scrollToEnd} />}
          {turn.pendingApproval && (
            <div className="flex flex-col gap-3 rounded-xl border border-vsl-warning/40 bg-vsl-warning/10 p-4">
              <p className="flex items-center gap-2 text-sm font-semibold text-vsl-warning">
                <TriangleAlert aria-hidden className="size-4" /> Explicit Approval Challenge Required Before Dispatch
              </p>
              <p className="text-xs text-vsl-muted">
                Challenge ID:{" "}
                <code className="rounded bg-vsl-bg-elevated px-1.5 py-0.5 font-mono text-vsl-text">
                  {turn.pendingApproval.challengeId}
                </code>
              </p>
              <div className="flex gap-2">
                <button
                  type="button"
                  disabled={turn.approving || busy}
                  onClick={() => turn.pendingApproval && void session.approve(turn.pendingApproval, context())}
                  className="vsl-btn-primary px-3 py-1.5 text-xs disabled:opacity-50"
                >
                  Approve &amp; Dispatch Once
                </button>
                <button
                  type="button"
                  disabled={turn.approving}
                  onClick={() => session.dismissApproval()}
                  className="vsl-btn-secondary px-3 py-1.5 text-xs disabled:opacity-50"
                >
                  Cancel
                </button>
              </div>
            </div>
          )}
          {turn.error !== null && <ErrorBox>{turn.error}</ErrorBox>}
        </div>

        <div role="status" aria-live="polite" className="sr-only">
          {turn.announcement?.text}
        </div>
        <Composer
          value={composer}
          onChange={setComposer}
          onSend={sendComposer}
          busy={busy}
          sending={turn.starting}
          onStop={() => session.cancel()}
        />
      </section>

      <ThirdPartyWarningDialog
        open={pendingSwitch !== null}
        targetModel={pendingSwitch ? `${pendingSwitch.providerId}: ${pendingSwitch.model}` : null}
        variant={
          pendingSwitch?.lockedByPrivacy ? "cloud_locked" : pendingSwitch?.isCloud ? "assistant_cloud" : "assistant_local"
        }
        onCancel={() => setPendingSwitch(null)}
        onConfirm={confirmSwitch}
      />
    </div>
  );
}

function GuardChip({ engineStatus, ollama }: { engineStatus: EngineStatusReport; ollama: OllamaStatus | null }) {
  if (engineStatus.dovoz_protection_active)
    return (
      <ToneChip tone="accent" icon={ShieldCheck}>
        Protection Active ({engineStatus.dovoz_slot?.backend ?? "Doror 4B"})
      </ToneChip>
    );
  if (engineStatus.mlx_dovoz_available || ollama?.vorsel_dovoz_verified)
    return (
      <ToneChip tone="info" icon={Shield}>
        Doror 4B Standby (Fail-Closed)
      </ToneChip>
    );
  return (
    <ToneChip tone="threat" icon={ShieldAlert}>
      Doror Degraded / Unavailable
    </ToneChip>
  );
}

function EmptyState({ onPick }: { onPick: (text: string) => void }) {
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-4 py-10 text-center">
      <div className="flex size-12 items-center justify-center rounded-2xl bg-vsl-accent text-xl font-bold text-vsl-accent-ink">
        V
      </div>
      <h1 className="text-xl font-semibold text-vsl-text">Vorsel Assistant</h1>
      <p className="max-w-md text-sm text-vsl-muted">
        Private local assistant powered by built-in{" "}
        <code className="rounded bg-vsl-bg-elevated px-1 font-mono text-[0.85em]">llama.cpp</code> and inspected by Vorsel
        Doror 4B.
      </p>
      <div className="grid w-full gap-2 sm:grid-cols-2">
        {suggestions.map((text) => (
          <button
            key={text}
            type="button"
            onClick={() => onPick(text)}
            className="vsl-card p-3 text-left text-xs text-vsl-muted hover:border-vsl-border-strong hover:text-vsl-text"
          >
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}
