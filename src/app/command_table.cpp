#include "app/agent_tool_commands.h"
#include "app/auth_commands.h"
#include "app/catalogue_settings.h"
#include "app/chat_commands.h"
#include "app/commands.h"
#include "app/conversation_commands.h"
#include "app/download_commands.h"
#include "app/engine_commands.h"
#include "app/identity.h"
#include "app/playground_inspection.h"
#include "app/provider_commands.h"
#include "app/update_commands.h"
#include "engine/system_readiness.h"
#include "models/model_catalogue.h"
#include "ollama/ollama_detection.h"
#include "ollama/ollama_install.h"
#include "pipeline/approval_registry.h"
#include "providers/provider_catalog.h"
#include "schema/dovoz_input.h"
#include "store/local_store.h"
#include "store/settings_commands.h"
#include "vault/credential_commands.h"

namespace dovoz {

namespace {

using enum CommandKind;
using enum ArgType;

ArgSpec record(std::string_view key, Result<void> (*check)(Json const&), std::size_t max_bytes = 0)
{
    return { key, Record, check, max_bytes };
}

// A text beyond the short-text limit; see ArgumentLimits.
ArgSpec long_text(std::string_view key, std::size_t max_bytes) { return { key, Text, nullptr, max_bytes }; }

Result<void> check_classify_input(Json const& value)
{
    TRY(DovozClassifyInput::from_json(value));
    return {};
}

Result<void> check_settings(Json const& value)
{
    TRY(app_settings_from_json(value));
    return {};
}

Result<void> check_agent_history(Json const& value)
{
    TRY(agent_history_from_json(value));
    return {};
}

Result<void> check_firebase_config(Json const& value)
{
    TRY(firebase_config_from_json(value));
    return {};
}

Result<void> check_conversation(Json const& value)
{
    TRY(chat_conversation_from_json(value));
    return {};
}

// The store is built by the setup hook before any command can arrive.
Result<LocalStore*> store_of(CommandInvocation const& call)
{
    if (!call.state || !call.state->store)
        return Error("The local store is not open.");
    return call.state->store.get();
}

Result<AppState*> state_of(CommandInvocation const& call)
{
    if (!call.state)
        return Error("The application state is not ready.");
    return call.state.get();
}

// The engine commands need the store for the settings and the engine itself.
Result<AppState*> engine_state_of(CommandInvocation const& call)
{
    TRY(store_of(call));
    if (!call.state->engine)
        return Error("The engine manager is not running.");
    return call.state.get();
}

Result<OrderedJson> settings_reply(Result<AppSettings> settings)
{
    auto stored = TRY(std::move(settings));
    return to_json(stored);
}

OrderedJson list_reply(auto const& records)
{
    auto out = OrderedJson::array();
    for (auto const& record : records)
        out.push_back(to_json(record));
    return out;
}

// Work that may hold its thread for seconds (hashing model files of
// gigabytes, host tools on a slow file system) runs on the blocking pool,
// so the window's thread stays free; the task waits for it. An exception
// reaches the dispatcher as it would from the handler itself.
template<typename Work> Result<OrderedJson> await_blocking(CommandInvocation const& call, Work work)
{
    return call.runtime.spawn_blocking(std::move(work)).get();
}

// A null handler is a placeholder: the command answers "Command NAME is not
// available in this build" after its arguments are checked. Every placeholder
// stands in this table, so none survives unnoticed.
constexpr std::nullptr_t not_built_yet = nullptr;

std::vector<CommandSpec> build_table()
{
    return {
        { "get_app_identity", Main, false, false, {},
            [](auto&) -> Result<OrderedJson> { return to_json(get_app_identity()); } },
        { "get_settings", Main, true, false, {},
            [](auto& call) -> Result<OrderedJson> { return to_json(TRY(store_of(call))->get_settings()); } },
        { "save_settings", Main, true, false, { record("settings", check_settings) },
            [](auto& call) -> Result<OrderedJson> {
                auto* store = TRY(store_of(call));
                auto settings = TRY(app_settings_from_json(call.value("settings")));
                return settings_reply(save_settings_command(*store, std::move(settings)));
            } },
        { "select_security_model", Main, true, false, { { "modelName", Text }, { "thirdPartyConsentAccepted", Bool } },
            [](auto& call) -> Result<OrderedJson> {
                auto* store = TRY(store_of(call));
                return settings_reply(
                    select_security_model(*store, call.text("modelName"), call.boolean("thirdPartyConsentAccepted")));
            } },
        { "detect_ollama", Task, true, false, { { "endpointOverride", OptionalText } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                auto* store = TRY(store_of(call));
                // The override when given (an empty text included), otherwise the stored endpoint.
                auto override_endpoint = call.optional_text("endpointOverride");
                auto endpoint = override_endpoint ? *override_endpoint : store->get_settings().ollama_endpoint;
                return to_json(detect_ollama_status(*call.state->http_client, endpoint));
            } },
        { "pull_ollama_model", Task, true, true, { { "model", Text }, { "userConsented", Bool } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                auto settings = TRY(store_of(call))->get_settings();
                TRY(pull_ollama_model(*call.state->http_client, call.events, settings.ollama_endpoint,
                    call.text("model"), call.boolean("userConsented")));
                return nullptr;
            } },
        { "import_vorsel_dovoz_model", Task, true, true, { { "userConsented", Bool } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                auto settings = TRY(store_of(call))->get_settings();
                return OrderedJson(TRY(import_vorsel_dovoz_model(call.runtime, call.events,
                    settings.ollama_endpoint, call.boolean("userConsented"), default_guard_import_locations())));
            } },
        { "get_provider_catalog", Main, false, false, {},
            [](auto&) -> Result<OrderedJson> { return to_json(get_provider_catalog()); } },
        { "list_credential_statuses", Task, true, false, {},
            [](auto& call) { return list_credential_statuses(call.state->keychain_vault, call.runtime); } },
        { "save_provider_api_key", Task, true, false, { { "providerId", Text }, { "apiKey", Text } },
            [](auto& call) {
                return save_provider_api_key(
                    call.state->keychain_vault, call.runtime, call.text("providerId"), call.text("apiKey"));
            } },
        { "delete_provider_api_key", Task, true, false, { { "providerId", Text } },
            [](auto& call) {
                return delete_provider_api_key(call.state->keychain_vault, call.runtime, call.text("providerId"));
            } },
        { "test_provider_connection", Task, true, false, { { "providerId", Text }, { "customUrl", OptionalText } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return to_json(
                    test_provider_connection(*call.state, call.text("providerId"), call.optional_text("customUrl")));
            } },
        { "inspect_security_payload", Task, true, false,
            { record("input", check_classify_input, ArgumentLimits::prompt) },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                auto input = TRY(DovozClassifyInput::from_json(call.value("input")));
                return to_json(inspect_security_payload(*call.state, input));
            } },
        { "approve_pending_action", Main, true, false, { { "challengeId", Text } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return to_json(TRY(approve_pending_action(*call.state->approvals, call.text("challengeId"))));
            } },
        { "run_chat_pipeline", Task, true, true,
            { long_text("prompt", ArgumentLimits::prompt), { "providerId", Text }, { "providerModel", Text },
                { "approvalChallengeId", OptionalText } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                ChatPipelineRequest request { call.text("prompt"), call.text("providerId"), call.text("providerModel"),
                    call.optional_text("approvalChallengeId") };
                return to_json(TRY(run_chat_pipeline(*call.state, call.events, request)));
            } },
        { "list_activity_logs", Main, true, false, {},
            [](auto& call) -> Result<OrderedJson> { return list_reply(TRY(store_of(call))->list_activity()); } },
        { "verify_audit_chain", Main, true, false, {},
            [](auto& call) -> Result<OrderedJson> { return TRY(store_of(call))->verify_log_chain(); } },
        { "clear_activity_logs", Main, true, false, {},
            [](auto& call) -> Result<OrderedJson> {
                TRY(TRY(store_of(call))->clear_activity_logs());
                return nullptr;
            } },
        { "get_benchmark_report", Main, false, false, {},
            [](auto&) -> Result<OrderedJson> { return benchmark_report(); } },
        { "auth_get_status", Task, true, false, {},
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return auth_get_status(*TRY(state_of(call)), call.runtime);
            } },
        { "auth_sign_up_email", Task, true, false,
            { { "email", Text }, { "password", Text }, { "displayName", OptionalText } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return auth_sign_up_email(*TRY(state_of(call)), call.text("email"), call.text("password"),
                    call.optional_text("displayName"));
            } },
        { "auth_sign_in_email", Task, true, false, { { "email", Text }, { "password", Text } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return auth_sign_in_email(*TRY(state_of(call)), call.text("email"), call.text("password"));
            } },
        { "auth_google_oauth_login", Task, true, false, {},
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return auth_google_oauth_login(*TRY(state_of(call)));
            } },
        { "auth_resend_verification", Task, true, false, {},
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return auth_resend_verification(*TRY(state_of(call)));
            } },
        { "auth_send_password_reset", Task, true, false, { { "email", Text } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return auth_send_password_reset(*TRY(state_of(call)), call.text("email"));
            } },
        { "auth_refresh_session", Task, true, false, {},
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return auth_refresh_session(*TRY(state_of(call)));
            } },
        { "auth_continue_offline", Task, true, false, {},
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return auth_continue_offline(*TRY(state_of(call)), call.runtime);
            } },
        { "auth_sign_out", Task, true, false, {},
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return auth_sign_out(*TRY(state_of(call)), call.runtime);
            } },
        { "auth_save_firebase_config", Task, true, false, { record("config", check_firebase_config) },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                auto config = TRY(firebase_config_from_json(call.value("config")));
                return auth_save_firebase_config(*TRY(state_of(call)), call.runtime, std::move(config));
            } },
        { "get_system_readiness", Task, false, false, {},
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return await_blocking(call, [] { return to_json(get_system_readiness()); });
            } },
        { "list_model_artifacts", Task, true, false, { { "verifyHashes", Bool } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                auto settings = catalogue_settings(*TRY(store_of(call)));
                return await_blocking(call, [settings, verify = call.boolean("verifyHashes")] {
                    OrderedJson list = OrderedJson::array();
                    for (auto const& spec : list_model_artifacts(settings, verify))
                        list.push_back(to_json(spec));
                    return list;
                });
            } },
        { "verify_model_checksum", Task, true, false, { { "modelId", Text } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                auto settings = catalogue_settings(*TRY(store_of(call)));
                return await_blocking(call, [settings, model_id = call.text("modelId")]() -> Result<OrderedJson> {
                    return OrderedJson(TRY(verify_model_checksum(model_id, settings)));
                });
            } },
        { "start_model_download", Task, true, true, { { "modelId", Text }, { "customUrl", OptionalText } },
            [](CommandInvocation const& call) {
                return start_model_download(
                    *call.state, call.events, call.text("modelId"), call.optional_text("customUrl"));
            } },
        { "pause_model_download", Main, true, false, { { "modelId", Text } },
            [](CommandInvocation const& call) { return pause_model_download(*call.state, call.text("modelId")); } },
        { "resume_model_download", Main, true, false, { { "modelId", Text } },
            [](CommandInvocation const& call) { return resume_model_download(*call.state, call.text("modelId")); } },
        { "cancel_model_download", Main, true, false, { { "modelId", Text } },
            [](CommandInvocation const& call) { return cancel_model_download(*call.state, call.text("modelId")); } },
        { "get_download_states", Main, true, false, {},
            [](CommandInvocation const& call) -> Result<OrderedJson> { return get_download_states(*call.state); } },
        { "save_hf_download_token", Task, true, false, { { "token", Text } },
            [](auto& call) { return save_hf_download_token(call.state->keychain_vault, call.runtime, call.text("token")); } },
        { "get_engine_status", Task, true, false, {},
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return to_json(get_engine_status(*TRY(engine_state_of(call))));
            } },
        { "load_engine_model", Task, true, false, { { "slotId", Text } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return to_json(TRY(load_engine_model(*TRY(engine_state_of(call)), call.text("slotId"))));
            } },
        { "unload_engine_model", Task, true, false, { { "slotId", Text } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                return to_json(TRY(unload_engine_model(*TRY(engine_state_of(call)), call.text("slotId"))));
            } },
        { "cancel_chat_generation", Main, true, false, { { "requestId", Text } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                auto* state = TRY(engine_state_of(call));
                return cancel_chat_generation(*state->engine, call.text("requestId"));
            } },
        { "run_protected_agent_chat", Task, true, true,
            { { "requestId", Text }, record("history", check_agent_history, ArgumentLimits::conversation),
                { "providerId", Text }, { "providerModel", Text }, { "includeTools", Bool },
                { "approvalChallengeId", OptionalText } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                auto* state = TRY(engine_state_of(call));
                AgentTurnRequest request {
                    call.text("requestId"),
                    TRY(agent_history_from_json(call.value("history"))),
                    call.text("providerId"),
                    call.text("providerModel"),
                    call.boolean("includeTools"),
                    call.optional_text("approvalChallengeId"),
                };
                return to_json(TRY(execute_protected_agent_turn(&call.events, *state, request)));
            } },
        { "execute_approved_read_tool", Task, true, false,
            { { "toolName", Text }, { "arguments", AnyJson }, { "explicitUserClick", Bool } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                if (!call.state)
                    return Error("The application state is not ready.");
                return to_ordered(TRY(execute_approved_read_tool(
                    *call.state, call.text("toolName"), call.value("arguments"), call.boolean("explicitUserClick"))));
            } },
        { "list_conversations", Main, true, false, {},
            [](auto& call) -> Result<OrderedJson> { return list_reply(TRY(store_of(call))->list_conversations()); } },
        { "save_conversation", Main, true, false,
            { record("conversation", check_conversation, ArgumentLimits::conversation) },
            [](auto& call) -> Result<OrderedJson> {
                TRY(store_of(call));
                auto conversation = TRY(chat_conversation_from_json(call.value("conversation")));
                return save_conversation_command(*call.state, std::move(conversation));
            } },
        { "delete_conversation", Main, true, false, { { "conversationId", Text } },
            [](auto& call) -> Result<OrderedJson> {
                TRY(TRY(store_of(call))->delete_conversation(call.text("conversationId")));
                return nullptr;
            } },
        { "check_all_updates", Task, true, false, { { "endpointOverride", OptionalText } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                if (!call.state)
                    return Error("The application state is not ready.");
                return check_all_updates(*call.state, call.optional_text("endpointOverride"));
            } },
        { "apply_channel_update_cmd", Task, true, false,
            { { "channel", Text }, { "endpointOverride", OptionalText }, { "autoOpen", OptionalBool } },
            [](CommandInvocation const& call) -> Result<OrderedJson> {
                if (!call.state)
                    return Error("The application state is not ready.");
                return apply_channel_update_cmd(*call.state, call.text("channel"), call.optional_text("endpointOverride"),
                    call.optional_bool("autoOpen"));
            } },
    };
}

} // namespace

std::span<CommandSpec const> command_table()
{
    static std::vector<CommandSpec> const table = build_table();
    return table;
}

} // namespace dovoz
