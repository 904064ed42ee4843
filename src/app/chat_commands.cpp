/*
 * Connects the chat commands to the pipeline: handlers turn decoded arguments into requests, and
 * the functions above them pick the needed managers out of the application state. The chat
 * pipeline reports progress as byte totals through the event sink, while the agent turn is handed
 * the sink itself. Failures travel back as Result values.
 */
#include "app/chat_commands.h"

#include "app/app_state.h"
#include "platform/event_names.h"
#include "platform/events.h"

namespace dovoz {

Result<ChatPipelineResult> run_chat_pipeline(AppState const& state, EventSink& events, ChatPipelineRequest const& request)
{
    std::uint64_t received = 0;
    ProviderDeltaCallback on_delta = [&](std::string const& delta) {
        received += delta.size();
        // Carries the running total, not the size of this piece: deltas of 5 and 3 bytes report 5,
        // then 8, and the closing event repeats 8 with the flag true.
        emit(events, chat_stream_progress_event, StreamProgressPayload { received, false });
    };
    auto result = execute_protected_chat(
        *state.http_client, *state.store, *state.approvals, *state.keychain_vault, request, on_delta);
    // Sent before the result is looked at, so a returned error also ends the progress display.
    emit(events, chat_stream_progress_event, StreamProgressPayload { received, true });
    return result;
}

Result<AgentChatResult> execute_protected_agent_turn(
    EventSink* events, AppState const& state, AgentTurnRequest const& request)
{
    // The setup hook builds every member before any command can arrive.
    if (!state.store || !state.engine || !state.http_client || !state.approvals || !state.keychain_vault)
        return Error("The application state is not ready.");
    // Holds references into the state, so the state must outlive the turn.
    AgentTurnServices services { *state.store, *state.engine, *state.http_client, *state.approvals,
        *state.keychain_vault };
    return execute_protected_agent_turn(events, services, request);
}

Result<PendingApproval> handle_approve_pending_action(CommandInvocation& call)
{
    return approve_pending_action(*call.state->approvals, call.args.text("challengeId"));
}

Result<ChatPipelineResult> handle_run_chat_pipeline(CommandInvocation& call)
{
    ChatPipelineRequest request { call.args.text("prompt"), call.args.text("providerId"),
        call.args.text("providerModel"), call.args.optional_text("approvalChallengeId") };
    return run_chat_pipeline(*call.state, call.events, request);
}

Result<AgentChatResult> handle_run_protected_agent_chat(CommandInvocation& call)
{
    // A missing part of the state returns its error here, before the history is moved out of the
    // arguments.
    auto* state = TRY(call.engine_state());
    AgentTurnRequest request {
        call.args.text("requestId"),
        call.args.take_record<std::vector<AgentChatTurn>>("history"),
        call.args.text("providerId"),
        call.args.text("providerModel"),
        call.args.boolean("includeTools"),
        call.args.optional_text("approvalChallengeId"),
    };
    return execute_protected_agent_turn(&call.events, *state, request);
}

} // namespace dovoz
