/*
 * Reports on, loads and unloads the engine's agent and dovoz slots, and passes on requests to
 * cancel a generation. Loading and unloading finish by building the same report as the status
 * command, so the caller sees the state after the change. The handlers obtain the state through
 * engine_state(), which ensures the store and engine that the functions here dereference. An empty
 * probe is replaced by one over the application's HTTP client.
 */
#include "app/engine_commands.h"

#include "app/app_state.h"
#include "engine/llama_slot.h"
#include "engine/loopback_get_http.h"
#include "engine/mlx_sidecar.h"
#include "models/model_catalogue.h"
#include "models/model_paths.h"
#include "ollama/ollama_detection.h"
#include "platform/http_client.h"
#include "store/local_store.h"

namespace dovoz {

namespace {

constexpr char const* agent_model_name = "vorsel-guard-agent-1.7b";
// Fixed for the dovoz slot when it runs on the llama server; the agent slot takes its context size
// from the settings.
constexpr std::uint32_t dovoz_ctx_size = 4096;

OllamaGuardProbe probe_or_default(AppState& state, OllamaGuardProbe probe)
{
    if (probe)
        return probe;
    return make_ollama_guard_probe(state.http_client);
}

EngineStatusReport report_from_store(AppState& state, OllamaGuardProbe const& probe)
{
    // Settings are read again at report time, so after a load the report does not rest on the copy
    // that load_engine_model took at its start.
    return build_engine_status(*state.engine, state.store->get_settings(), probe);
}

} // namespace

namespace {

bool ollama_guard_installed(HttpClient& client, std::string const& endpoint)
{
    return detect_ollama_status(client, endpoint).vorsel_dovoz_installed;
}

} // namespace

OllamaGuardProbe make_ollama_guard_probe(std::shared_ptr<HttpClient> client)
{
    // The closure shares ownership of the client, so the probe may outlive the caller. A null
    // client answers false.
    return [client = std::move(client)](std::string const& endpoint) {
        return client && ollama_guard_installed(*client, endpoint);
    };
}

EngineStatusReport build_engine_status(
    EngineManager& engine, AppSettings const& settings, OllamaGuardProbe const& ollama_probe)
{
    // The order matters: the backend test keeps other backends from waiting on the endpoint, and
    // the test of ollama_probe comes before the call because calling an empty std::function
    // throws.
    bool ollama_guard = settings.inference_backend == "ollama_optional" && ollama_probe
        && ollama_probe(settings.ollama_endpoint);

    auto project_dir = configured_dovoz_project_dir();
    EngineStatusReport report;
    if (auto binary = discover_llama_server_binary(settings.custom_llama_server_path, project_dir))
        report.llama_server_binary = display_path(*binary);
    report.llama_server_available = report.llama_server_binary.has_value();
    report.metal_preferred = settings.prefer_metal_gpu;
    report.agent_slot = engine.get_slot_info(std::string(agent_slot_id));
    report.dovoz_slot = engine.get_slot_info(std::string(dovoz_slot_id));
    report.mlx_dovoz_available = discover_mlx_dovoz_assets(project_dir, engine.options().mlx_supported).has_value();
    // Either source is enough, and a slot counts only while healthy. With no Ollama guard and a
    // loaded but unhealthy slot, protection is inactive, and the reason below depends on whether
    // the MLX assets were found. While protection is active the reason stays empty.
    report.dovoz_protection_active = ollama_guard || (report.dovoz_slot && report.dovoz_slot->healthy);
    if (!report.dovoz_protection_active)
        report.dovoz_degraded_reason = report.mlx_dovoz_available ? mlx_standby_reason : dovoz_unavailable_reason;
    // Set the same in each report; no setting changes it.
    report.autonomous_tool_execution_disabled = true;
    return report;
}

EngineStatusReport get_engine_status(AppState& state, OllamaGuardProbe probe)
{
    return report_from_store(state, probe_or_default(state, std::move(probe)));
}

Result<EngineStatusReport> load_engine_model(AppState& state, std::string const& slot_id, OllamaGuardProbe probe)
{
    auto settings = state.store->get_settings();
    auto& engine = *state.engine;
    auto get = make_http_loopback_get(state.http_client);
    auto project_dir = configured_dovoz_project_dir();

    if (slot_id == agent_slot_id) {
        // In low memory mode the other slot is released before this one starts, so that both
        // models need not fit at once. The result is dropped on purpose: a failed unload does not
        // stop the load.
        if (settings.low_memory_mode)
            (void)engine.unload_slot(std::string(dovoz_slot_id));
        auto model = first_existing_file(discover_agent_1_7b_candidates(project_dir));
        if (!model)
            return Error("Agent 1.7B GGUF not installed locally.");
        // An error from the slot start returns here, so the caller gets that error instead of a
        // report.
        TRY(ensure_llama_slot(engine, get,
            LlamaSlotRequest {
                .configured_server_path = settings.custom_llama_server_path,
                .slot_id = std::string(agent_slot_id),
                .model_name = agent_model_name,
                .model_path = *model,
                .ctx_size = settings.context_length,
                .prefer_metal = settings.prefer_metal_gpu,
                .project_dir = project_dir,
            }));
    } else if (slot_id == dovoz_slot_id) {
        if (settings.low_memory_mode)
            (void)engine.unload_slot(std::string(agent_slot_id));
        // A model file on disk takes precedence, and the MLX slot is tried only when none is
        // found. If the llama server fails to start with that file, the error is returned and MLX
        // is not tried.
        if (auto model = first_existing_file(discover_dovoz_4b_candidates())) {
            TRY(ensure_llama_slot(engine, get,
                LlamaSlotRequest {
                    .configured_server_path = settings.custom_llama_server_path,
                    .slot_id = std::string(dovoz_slot_id),
                    .model_name = settings.active_security_model,
                    .model_path = *model,
                    .ctx_size = dovoz_ctx_size,
                    .prefer_metal = settings.prefer_metal_gpu,
                    .project_dir = project_dir,
                }));
        } else {
            TRY(ensure_mlx_dovoz_slot(engine, get, project_dir));
        }
    } else {
        return Error("Unsupported engine slot '" + slot_id + "'");
    }
    return report_from_store(state, probe_or_default(state, std::move(probe)));
}

Result<EngineStatusReport> unload_engine_model(AppState& state, std::string const& slot_id, OllamaGuardProbe probe)
{
    // "all" is a word for this command, not a slot id. Any other text goes to unload_slot as it
    // is, and its error replaces the report.
    if (slot_id == "all")
        state.engine->unload_all();
    else
        TRY(state.engine->unload_slot(slot_id));
    return report_from_store(state, probe_or_default(state, std::move(probe)));
}

bool cancel_chat_generation(EngineManager& engine, std::string const& request_id)
{
    return engine.request_cancellation(request_id);
}

Result<EngineStatusReport> handle_get_engine_status(CommandInvocation& call)
{
    return get_engine_status(*TRY(call.engine_state()));
}

Result<EngineStatusReport> handle_load_engine_model(CommandInvocation& call)
{
    return load_engine_model(*TRY(call.engine_state()), call.args.text("slotId"));
}

Result<EngineStatusReport> handle_unload_engine_model(CommandInvocation& call)
{
    return unload_engine_model(*TRY(call.engine_state()), call.args.text("slotId"));
}

Result<bool> handle_cancel_chat_generation(CommandInvocation& call)
{
    // Needs the store to be open as well, since engine_state() checks it first, although
    // cancelling touches only the engine.
    auto* state = TRY(call.engine_state());
    return cancel_chat_generation(*state->engine, call.args.text("requestId"));
}

} // namespace dovoz
