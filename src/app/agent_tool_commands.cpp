/*
 * Runs one read-only agent tool by name and returns its result as a JSON object. The handler takes
 * the state and arguments from the command call, and execute_approved_read_tool refuses a call
 * without a user click, then picks a helper by exact name. The helpers share the AppState and test
 * the store pointer before using it, turning a missing part into an error result. Names without a
 * branch, the write tools among them, end in the final error.
 */
#include "app/agent_tool_commands.h"

#include "agent/agent_tools.h"
#include "app/app_state.h"
#include "app/catalogue_settings.h"
#include "app/engine_commands.h"
#include "app/product_identity.h"
#include "app/provider_commands.h"
#include "models/model_catalogue.h"
#include "store/local_store.h"

#include <algorithm>
#include <cstdint>

namespace dovoz {

namespace {

// The match is exact and case-sensitive: "openai" passes, "OpenAI" does not.
bool is_agent_tool_provider(std::string const& id)
{
    return std::find(AGENT_TOOL_PROVIDER_IDS.begin(), AGENT_TOOL_PROVIDER_IDS.end(), id)
        != AGENT_TOOL_PROVIDER_IDS.end();
}

constexpr std::size_t default_log_limit = 10;
constexpr std::size_t max_log_limit = 50;

// A non-negative JSON integer under "limit" counts, clamped to 1..50; any
// other shape falls back to the default rather than failing the read.
std::size_t log_limit(Json const& arguments)
{
    if (!arguments.is_object())
        return default_log_limit;
    auto found = arguments.find("limit");
    if (found == arguments.end())
        return default_log_limit;
    std::uint64_t requested = 0;
    if (found->is_number_unsigned()) {
        requested = found->get<std::uint64_t>();
    } else if (found->is_number_integer()) {
        auto value = found->get<std::int64_t>();
        // Must come before the cast: -1 would turn into the largest 64-bit value and be clamped to
        // 50 instead of giving the default 10.
        if (value < 0)
            return default_log_limit;
        requested = static_cast<std::uint64_t>(value);
    } else {
        return default_log_limit;
    }
    // Zero is out of range rather than missing, so 0 gives 1, while 7 stays 7 and 500 gives 50.
    // Clamping in 64 bits before narrowing keeps a huge request from wrapping where size_t is
    // smaller.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(requested, 1, max_log_limit));
}

// The pointer is borrowed: the state keeps ownership, so use it just while the state holds the
// store.
Result<LocalStore*> store_of(AppState const& state)
{
    if (!state.store)
        return Error("The local store is not open.");
    return state.store.get();
}

Result<Json> application_status(AppState const& state)
{
    auto identity = to_generic(to_json(get_app_identity()));
    // Called for its check alone, the pointer is dropped. With both store and engine missing, the
    // store's error is the one reported.
    TRY(store_of(state));
    if (!state.engine)
        return Error("The engine manager is not running.");
    // The engine report takes the state by reference to mutable; the state
    // only holds shared handles, so a copy reaches the same managers.
    AppState shared = state;
    auto engine = to_generic(to_json(get_engine_status(shared)));
    return Json { { "autonomous_execution", false }, { "engine", std::move(engine) }, { "identity", std::move(identity) } };
}

Result<Json> installed_models(AppState const& state)
{
    auto* store = TRY(store_of(state));
    auto models = Json::array();
    for (auto const& artifact : list_model_artifacts(catalogue_settings(*store), false))
        models.push_back(to_generic(to_json(artifact)));
    return Json { { "models", std::move(models) } };
}

// Arguments are checked before the state, so a bad provider_id is reported as such even when the
// store is closed. A missing key and a non-string value share one message; an unlisted id is
// quoted back in its own.
Result<Json> provider_status(AppState const& state, Json const& arguments)
{
    if (!arguments.is_object())
        return Error("provider_id required");
    auto found = arguments.find("provider_id");
    if (found == arguments.end() || !found->is_string())
        return Error("provider_id required");
    auto const id = found->get<std::string>();
    if (!is_agent_tool_provider(id))
        return Error("Unsupported provider '" + id + "'");
    TRY(store_of(state));
    if (!state.http_client || !state.keychain_vault)
        return Error("The provider connection test is not available.");
    return to_generic(to_json(test_provider_connection(state, id, std::nullopt)));
}

Result<Json> application_logs(AppState const& state, Json const& arguments)
{
    auto const limit = log_limit(arguments);
    auto* store = TRY(store_of(state));
    // The whole log is read and cut here. Entries come newest first, so the loop keeps the latest
    // ones; with 3 entries and a limit of 10 the size test stops it after 3.
    auto entries = store->list_activity();
    auto logs = Json::array();
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i)
        logs.push_back(to_generic(to_json(entries[i])));
    return Json { { "logs", std::move(logs) } };
}

Result<Json> security_policy(AppState const& state)
{
    auto* store = TRY(store_of(state));
    auto const settings = store->get_settings();
    // Fields are picked by hand instead of serializing the whole settings record, so a new setting
    // stays out of the model's view until it is listed here.
    return Json {
        { "active_security_model", settings.active_security_model },
        { "inference_backend", settings.inference_backend },
        { "inspect_responses", settings.inspect_responses },
        { "local_only_privacy_mode", settings.local_only_privacy_mode },
        { "retention_days", settings.privacy.retention_days },
        { "store_sensitive_prompts", settings.privacy.store_sensitive_prompts },
        // Telemetry is never sent, whatever an old settings file says.
        { "telemetry_enabled", false },
    };
}

Result<Json> audit_chain(AppState const& state, Json const& arguments)
{
    // An empty object passes; null, an array or an object with any key is refused. The other tools
    // without parameters are not handed their arguments at all.
    if (!arguments.is_object() || !arguments.empty())
        return Error("verify_audit_chain takes no arguments");
    auto* store = TRY(store_of(state));
    // Two separate reads: an entry appended in between is counted unverified.
    bool const valid = store->verify_log_chain();
    auto const entries = store->list_activity().size();
    return Json { { "entries", entries }, { "valid", valid } };
}

} // namespace

Result<Json> execute_approved_read_tool(
    AppState const& state, std::string const& tool_name, Json const& arguments, bool explicit_user_click)
{
    // Tested before the name, so without a click even an unknown tool gets this message and no
    // helper runs.
    if (!explicit_user_click)
        return Error("Autonomous tool execution is disabled in Developer Preview; explicit user trigger is required.");
    if (tool_name == "get_application_status")
        return application_status(state);
    if (tool_name == "list_installed_models")
        return installed_models(state);
    if (tool_name == "get_provider_status")
        return provider_status(state, arguments);
    if (tool_name == "inspect_application_logs")
        return application_logs(state, arguments);
    if (tool_name == "get_security_policy")
        return security_policy(state);
    if (tool_name == "verify_audit_chain")
        return audit_chain(state, arguments);
    // Reached by install_model, update_configuration and any misspelt name. A new read tool needs
    // a branch above as well as its schema.
    return Error("Tool '" + tool_name
        + "' is write/unsupported for direct execution; apply changes explicitly through Settings.");
}

Result<Json> handle_execute_approved_read_tool(CommandInvocation& call)
{
    auto* state = TRY(call.app_state());
    return execute_approved_read_tool(
        *state, call.args.text("toolName"), call.args.value("arguments"), call.args.boolean("explicitUserClick"));
}

} // namespace dovoz
