#pragma once
// The two guarded chat commands over the application state: the chat
// pipeline with its progress events, and the protected agent turn. Blocking;
// each runs in a command task.

#include "app/command_invocation.h"
#include "pipeline/approval_registry.h"
#include "pipeline/chat_pipeline.h"
#include "pipeline/protected_agent_turn.h"
#include "platform/result.h"

namespace dovoz {

struct AppState;
class EventSink;

// The pipeline with progress events, and one final done event whatever the
// outcome.
[[nodiscard]] Result<ChatPipelineResult> run_chat_pipeline(
    AppState const& state, EventSink& events, ChatPipelineRequest const& request);

// The turn with the state's managers; fails when the state is not built.
[[nodiscard]] Result<AgentChatResult> execute_protected_agent_turn(
    EventSink* events, AppState const& state, AgentTurnRequest const& request);

// The table's handlers: approving a held challenge, the chat pipeline and
// the protected agent turn.
[[nodiscard]] Result<PendingApproval> handle_approve_pending_action(CommandInvocation& call);
[[nodiscard]] Result<ChatPipelineResult> handle_run_chat_pipeline(CommandInvocation& call);
[[nodiscard]] Result<AgentChatResult> handle_run_protected_agent_chat(CommandInvocation& call);

} // namespace dovoz
