/*
 * Holds the list of commands the page can call, as data: each row joins a name and a thread kind
 * to its argument rules, the events it may send and its handler. Small helpers build the argument
 * specs, build_table puts the rows together, and command_table keeps the one finished copy and
 * lends out a read-only view. Decoding, dispatch and the written contract all work from these
 * rows, so a changed key, limit or event here alters what a call may carry and what the interface
 * is checked against.
 */
#include "app/activity_commands.h"
#include "app/agent_tool_commands.h"
#include "app/auth_commands.h"
#include "app/benchmark_report.h"
#include "app/chat_commands.h"
#include "app/commands.h"
#include "app/conversation_commands.h"
#include "app/download_commands.h"
#include "app/engine_commands.h"
#include "app/model_commands.h"
#include "app/ollama_commands.h"
#include "app/playground_inspection.h"
#include "app/product_identity.h"
#include "app/provider_commands.h"
#include "app/settings_commands.h"
#include "app/update_commands.h"
#include "downloader/download_manager.h"
#include "auth/firebase_config.h"
#include "engine/local_agent_chat.h"
#include "ollama/ollama_install.h"
#include "pipeline/chat_pipeline.h"
#include "schema/dovoz_input.h"
#include "store/conversation.h"
#include "store/settings.h"

namespace dovoz {

namespace {

using enum CommandKind;

// Argument specs as the rows write them.
ArgSpec text_arg(std::string_view key) { return { .key = key, .type = ArgType::Text }; }
// A text beyond the short-text limit; see ArgumentLimits.
ArgSpec long_text_arg(std::string_view key, std::size_t max_bytes)
{
    // The given limit replaces the 4096-byte default for texts. The chat prompt passes
    // ArgumentLimits::prompt, 1024 * 1024 = 1048576 bytes, so a 10000-byte prompt fits here but
    // would exceed the limit of a text_arg. Passing 0 would bring the default back rather than
    // lift the limit.
    return { .key = key, .type = ArgType::Text, .max_bytes = max_bytes };
}
// The handler must read this with boolean(), since a decoded argument can only be asked for by the
// type its row gives. No size limit applies, so max_bytes stays 0.
ArgSpec bool_arg(std::string_view key) { return { .key = key, .type = ArgType::Bool }; }
// Being optional follows from the type alone; there is no separate flag to set. The handler reads
// it with optional_text() and gets an empty optional when the page leaves the key out. When given,
// it is held to the same 4096-byte default as a required text.
ArgSpec optional_text_arg(std::string_view key) { return { .key = key, .type = ArgType::OptionalText }; }
// Keeps "not given" apart from false, so the handler can apply its own default. With a plain
// bool_arg the page would have to send the key in every call.
ArgSpec optional_bool_arg(std::string_view key) { return { .key = key, .type = ArgType::OptionalBool }; }
// For values whose shape differs from call to call, such as a tool's arguments, which depend on
// the tool named beside them. JSON null counts as a value here, and the default limit is the
// small-record one, 64 * 1024 = 65536 bytes. No declaration checks the keys inside, so the handler
// has to deal with the shape itself.
ArgSpec any_json_arg(std::string_view key) { return { .key = key, .type = ArgType::AnyJson }; }

// A record read once by its declaration, refusing any key it does not
// declare; the handler takes the Record.
template<typename Record> ArgSpec record_arg(std::string_view key, std::size_t max_bytes = 0)
{
    // Must stay without captures: read_record is a plain function pointer, and only a captureless
    // lambda converts to one. The record type reaches it through the template parameter instead.
    auto read = [](Json const& value) -> Result<std::any> {
        // A failed read leaves through TRY as an error, so the handler never sees a half-read
        // record. On success the any holds exactly Record, and take_record must name that same
        // type: the "history" row stores std::vector<AgentChatTurn>, and asking for another type
        // would throw.
        return std::any(TRY(read_value<Record>(value, ReadRule::Strict)));
    };
    // The reader and the description come from the same Record, so the contract cannot name a
    // different type from the one decoded. With max_bytes left at 0 the limit is 65536 bytes,
    // which suits settings; conversations pass 8 * 1024 * 1024 = 8388608 instead. The initialisers
    // have to keep the order in which ArgSpec declares its fields, or the code will not compile.
    return { .key = key,
        .type = ArgType::Record,
        .read_record = read,
        .describe_record = &describe_type<Record>,
        .max_bytes = max_bytes };
}

// A row without a handler is a placeholder: the command answers "Command
// NAME is not available in this build" after its arguments are checked.
// Every placeholder stands in this table, so none survives unnoticed.
std::vector<CommandSpec> build_table()
{
    // Keep each row in step with its handler. The argument keys must match, letter for letter,
    // those the handler asks for, with the same types, because a mismatch compiles and shows up
    // only as a throw when the command runs. An event missing from sends is refused at run time. A
    // Main row occupies the window's thread until it answers, so work that waits on the network, a
    // model or large files belongs in a Task row. Names and keys are string views, so they need
    // storage that outlives the table, as literals have.
    return {
        { .name = "get_app_identity", .kind = Main, .handler = handled_by<handle_get_app_identity>() },
        { .name = "get_settings", .kind = Main, .needs_state = true, .handler = handled_by<handle_get_settings>() },
        { .name = "save_settings",
            .kind = Main,
            .needs_state = true,
            .args = { record_arg<AppSettings>("settings") },
            .handler = handled_by<handle_save_settings>() },
        { .name = "select_security_model",
            .kind = Main,
            .needs_state = true,
            .args = { text_arg("modelName"), bool_arg("thirdPartyConsentAccepted") },
            .handler = handled_by<handle_select_security_model>() },
        { .name = "detect_ollama",
            .kind = Task,
            .needs_state = true,
            .args = { optional_text_arg("endpointOverride") },
            .handler = handled_by<handle_detect_ollama>() },
        { .name = "pull_ollama_model",
            .kind = Task,
            .needs_state = true,
            .may_be_long = true,
            .sends = { sends(ollama_install_progress_event) },
            .args = { text_arg("model"), bool_arg("userConsented") },
            .handler = handled_by<handle_pull_ollama_model>() },
        { .name = "import_vorsel_dovoz_model",
            .kind = Task,
            .needs_state = true,
            .may_be_long = true,
            .sends = { sends(ollama_install_progress_event) },
            .args = { bool_arg("userConsented") },
            .handler = handled_by<handle_import_vorsel_dovoz_model>() },
        { .name = "get_provider_catalog", .kind = Main, .handler = handled_by<handle_get_provider_catalog>() },
        { .name = "list_credential_statuses",
            .kind = Task,
            .needs_state = true,
            .handler = handled_by<handle_list_credential_statuses>() },
        { .name = "save_provider_api_key",
            .kind = Task,
            .needs_state = true,
            .args = { text_arg("providerId"), text_arg("apiKey") },
            .handler = handled_by<handle_save_provider_api_key>() },
        { .name = "delete_provider_api_key",
            .kind = Task,
            .needs_state = true,
            .args = { text_arg("providerId") },
            .handler = handled_by<handle_delete_provider_api_key>() },
        { .name = "test_provider_connection",
            .kind = Task,
            .needs_state = true,
            .args = { text_arg("providerId"), optional_text_arg("customUrl") },
            .handler = handled_by<handle_test_provider_connection>() },
        { .name = "inspect_security_payload",
            .kind = Task,
            .needs_state = true,
            .may_be_long = true,
            .args = { record_arg<DovozClassifyInput>("input", ArgumentLimits::prompt) },
            .handler = handled_by<handle_inspect_security_payload>() },
        { .name = "approve_pending_action",
            .kind = Main,
            .needs_state = true,
            .args = { text_arg("challengeId") },
            .handler = handled_by<handle_approve_pending_action>() },
        { .name = "run_chat_pipeline",
            .kind = Task,
            .needs_state = true,
            .may_be_long = true,
            .sends = { sends(chat_stream_progress_event) },
            .args = { long_text_arg("prompt", ArgumentLimits::prompt), text_arg("providerId"),
                text_arg("providerModel"), optional_text_arg("approvalChallengeId") },
            .handler = handled_by<handle_run_chat_pipeline>() },
        { .name = "list_activity_logs", .kind = Main, .needs_state = true, .handler = handled_by<handle_list_activity_logs>() },
        { .name = "verify_audit_chain", .kind = Main, .needs_state = true, .handler = handled_by<handle_verify_audit_chain>() },
        { .name = "clear_activity_logs", .kind = Main, .needs_state = true, .handler = handled_by<handle_clear_activity_logs>() },
        { .name = "get_benchmark_report", .kind = Main, .handler = handled_by<handle_get_benchmark_report>() },
        { .name = "auth_get_status", .kind = Task, .needs_state = true, .handler = handled_by<handle_auth_get_status>() },
        { .name = "auth_sign_up_email",
            .kind = Task,
            .needs_state = true,
            .args = { text_arg("email"), text_arg("password"), optional_text_arg("displayName") },
            .handler = handled_by<handle_auth_sign_up_email>() },
        { .name = "auth_sign_in_email",
            .kind = Task,
            .needs_state = true,
            .args = { text_arg("email"), text_arg("password") },
            .handler = handled_by<handle_auth_sign_in_email>() },
        { .name = "auth_google_oauth_login",
            .kind = Task,
            .needs_state = true,
            .may_be_long = true,
            .handler = handled_by<handle_auth_google_oauth_login>() },
        { .name = "auth_resend_verification",
            .kind = Task,
            .needs_state = true,
            .handler = handled_by<handle_auth_resend_verification>() },
        { .name = "auth_send_password_reset",
            .kind = Task,
            .needs_state = true,
            .args = { text_arg("email") },
            .handler = handled_by<handle_auth_send_password_reset>() },
        { .name = "auth_refresh_session", .kind = Task, .needs_state = true, .handler = handled_by<handle_auth_refresh_session>() },
        { .name = "auth_continue_offline",
            .kind = Task,
            .needs_state = true,
            .handler = handled_by<handle_auth_continue_offline>() },
        { .name = "auth_sign_out", .kind = Task, .needs_state = true, .handler = handled_by<handle_auth_sign_out>() },
        { .name = "auth_save_firebase_config",
            .kind = Task,
            .needs_state = true,
            .args = { record_arg<FirebaseConfig>("config") },
            .handler = handled_by<handle_auth_save_firebase_config>() },
        { .name = "get_system_readiness", .kind = Task, .handler = handled_by<handle_get_system_readiness>() },
        { .name = "list_model_artifacts",
            .kind = Task,
            .needs_state = true,
            .may_be_long = true,
            .args = { bool_arg("verifyHashes") },
            .handler = handled_by<handle_list_model_artifacts>() },
        { .name = "verify_model_checksum",
            .kind = Task,
            .needs_state = true,
            .may_be_long = true,
            .args = { text_arg("modelId") },
            .handler = handled_by<handle_verify_model_checksum>() },
        { .name = "start_model_download",
            .kind = Task,
            .needs_state = true,
            .may_be_long = true,
            .sends = { sends(download_progress_event) },
            .args = { text_arg("modelId"), optional_text_arg("customUrl") },
            .handler = handled_by<handle_start_model_download>() },
        { .name = "pause_model_download",
            .kind = Main,
            .needs_state = true,
            .args = { text_arg("modelId") },
            .handler = handled_by<handle_pause_model_download>() },
        { .name = "resume_model_download",
            .kind = Main,
            .needs_state = true,
            .args = { text_arg("modelId") },
            .handler = handled_by<handle_resume_model_download>() },
        { .name = "cancel_model_download",
            .kind = Main,
            .needs_state = true,
            .args = { text_arg("modelId") },
            .handler = handled_by<handle_cancel_model_download>() },
        { .name = "get_download_states", .kind = Main, .needs_state = true, .handler = handled_by<handle_get_download_states>() },
        { .name = "save_hf_download_token",
            .kind = Task,
            .needs_state = true,
            .args = { text_arg("token") },
            .handler = handled_by<handle_save_hf_download_token>() },
        { .name = "get_engine_status", .kind = Task, .needs_state = true, .handler = handled_by<handle_get_engine_status>() },
        { .name = "load_engine_model",
            .kind = Task,
            .needs_state = true,
            .may_be_long = true,
            .args = { text_arg("slotId") },
            .handler = handled_by<handle_load_engine_model>() },
        { .name = "unload_engine_model",
            .kind = Task,
            .needs_state = true,
            .args = { text_arg("slotId") },
            .handler = handled_by<handle_unload_engine_model>() },
        { .name = "cancel_chat_generation",
            .kind = Main,
            .needs_state = true,
            .args = { text_arg("requestId") },
            .handler = handled_by<handle_cancel_chat_generation>() },
        { .name = "run_protected_agent_chat",
            .kind = Task,
            .needs_state = true,
            .may_be_long = true,
            .sends = { sends(chat_stream_event) },
            .args = { text_arg("requestId"),
                record_arg<std::vector<AgentChatTurn>>("history", ArgumentLimits::conversation),
                text_arg("providerId"), text_arg("providerModel"), bool_arg("includeTools"),
                optional_text_arg("approvalChallengeId") },
            .handler = handled_by<handle_run_protected_agent_chat>() },
        { .name = "execute_approved_read_tool",
            .kind = Task,
            .needs_state = true,
            .args = { text_arg("toolName"), any_json_arg("arguments"), bool_arg("explicitUserClick") },
            .handler = handled_by<handle_execute_approved_read_tool>() },
        { .name = "list_conversations", .kind = Main, .needs_state = true, .handler = handled_by<handle_list_conversations>() },
        { .name = "save_conversation",
            .kind = Main,
            .needs_state = true,
            .args = { record_arg<ChatConversation>("conversation", ArgumentLimits::conversation) },
            .handler = handled_by<handle_save_conversation>() },
        { .name = "delete_conversation",
            .kind = Main,
            .needs_state = true,
            .args = { text_arg("conversationId") },
            .handler = handled_by<handle_delete_conversation>() },
        { .name = "check_all_updates",
            .kind = Task,
            .needs_state = true,
            .args = { optional_text_arg("endpointOverride") },
            .handler = handled_by<handle_check_all_updates>() },
        { .name = "apply_channel_update_cmd",
            .kind = Task,
            .needs_state = true,
            .may_be_long = true,
            .args = { text_arg("channel"), optional_text_arg("endpointOverride"), optional_bool_arg("autoOpen") },
            .handler = handled_by<handle_apply_channel_update_cmd>() },
    };
}

} // namespace

// Callers share one table through this view and cannot change it. The span owns nothing, so
// copying it is cheap.
std::span<CommandSpec const> command_table()
{
    // Built on the first call and kept until the program ends. The language makes this
    // initialisation run once even when several threads arrive together, and the table is constant
    // afterwards, so readers need no lock.
    static std::vector<CommandSpec> const table = build_table();
    // The view stays valid after the return because the vector is static and never grows;
    // returning a span over a local vector would leave it dangling. The names inside can be kept
    // as well, which the contract writer relies on when it collects event names as string views.
    return table;
}

} // namespace dovoz
