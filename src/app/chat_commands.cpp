#include "app/chat_commands.h"

#include "app/app_state.h"
#include "platform/events.h"

namespace dovoz {

Result<ChatPipelineResult> run_chat_pipeline(AppState const& state, EventSink& events, ChatPipelineRequest const& request)
{
    std::uint64_t received = 0;
    ProviderDeltaCallback on_delta = [&](std::string const& delta) {
        received += delta.size();
        events.emit(std::string(CHAT_STREAM_PROGRESS_EVENT), to_json(StreamProgressPayload { received, false }));
    };
    auto result = execute_protected_chat(
        *state.http_client, *state.store, *state.approvals, *state.keychain_vault, request, on_delta);
    events.emit(std::string(CHAT_STREAM_PROGRESS_EVENT), to_json(StreamProgressPayload { received, true }));
    return result;
}

Result<AgentChatResult> execute_protected_agent_turn(
    EventSink* events, AppState const& state, AgentTurnRequest const& request)
{
    // The setup hook builds every member before any command can arrive.
    if (!state.store || !state.engine || !state.http_client || !state.approvals || !state.keychain_vault)
        return Error("The application state is not ready.");
    AgentTurnServices services { *state.store, *state.engine, *state.http_client, *state.approvals,
        *state.keychain_vault };
    return execute_protected_agent_turn(events, services, request);
}

} // namespace dovoz
