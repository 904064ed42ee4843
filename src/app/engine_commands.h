#pragma once
// The engine commands of the interface: the status report of the local
// inference servers and guard protection, loading and unloading a slot, and
// cancelling a streaming local generation. Any thread; loads block for a
// whole server start, the Ollama probe of the report for its time-outs.

#include "app/command_invocation.h"
#include "engine/engine_manager.h"
#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

#include <functional>
#include <optional>
#include <string>

namespace dovoz {

struct AppState;
struct AppSettings;
class HttpClient;

struct EngineStatusReport {
    std::optional<std::string> llama_server_binary;
    bool llama_server_available { false };
    bool metal_preferred { false };
    std::optional<LoadedSlotInfo> agent_slot;
    std::optional<LoadedSlotInfo> dovoz_slot;
    bool mlx_dovoz_available { false };
    bool dovoz_protection_active { false };
    std::optional<std::string> dovoz_degraded_reason;
    bool autonomous_tool_execution_disabled { true };

    bool operator==(EngineStatusReport const&) const = default;
};

DOVOZ_RECORD(EngineStatusReport,
    field("llama_server_binary", &S::llama_server_binary),
    field("llama_server_available", &S::llama_server_available),
    field("metal_preferred", &S::metal_preferred),
    field("agent_slot", &S::agent_slot),
    field("dovoz_slot", &S::dovoz_slot),
    field("mlx_dovoz_available", &S::mlx_dovoz_available),
    field("dovoz_protection_active", &S::dovoz_protection_active),
    field("dovoz_degraded_reason", &S::dovoz_degraded_reason),
    field("autonomous_tool_execution_disabled", &S::autonomous_tool_execution_disabled));

inline constexpr char const* mlx_standby_reason
    = "Doror 4B sidecar is standby (will start on demand) or Ollama fallback inactive.";
inline constexpr char const* dovoz_unavailable_reason
    = "Doror 4B runtime unavailable: neither verified 4B GGUF, MLX adapter runtime, nor Ollama fallback is active.";

// Whether the Ollama daemon at the endpoint has the guard model installed.
using OllamaGuardProbe = std::function<bool(std::string const& endpoint)>;

// The probe over the application's HTTP client.
[[nodiscard]] OllamaGuardProbe make_ollama_guard_probe(std::shared_ptr<HttpClient> client);

// The report for these settings. The probe runs only with the Ollama backend;
// no engine lock is held while it runs.
[[nodiscard]] EngineStatusReport build_engine_status(
    EngineManager& engine, AppSettings const& settings, OllamaGuardProbe const& ollama_probe);

// The commands. The probe defaults to make_ollama_guard_probe(state.http_client).
[[nodiscard]] EngineStatusReport get_engine_status(AppState& state, OllamaGuardProbe probe = {});
Result<EngineStatusReport> load_engine_model(AppState& state, std::string const& slot_id, OllamaGuardProbe probe = {});
Result<EngineStatusReport> unload_engine_model(
    AppState& state, std::string const& slot_id, OllamaGuardProbe probe = {});
[[nodiscard]] bool cancel_chat_generation(EngineManager& engine, std::string const& request_id);

// The table's handlers of the four.
[[nodiscard]] Result<EngineStatusReport> handle_get_engine_status(CommandInvocation& call);
[[nodiscard]] Result<EngineStatusReport> handle_load_engine_model(CommandInvocation& call);
[[nodiscard]] Result<EngineStatusReport> handle_unload_engine_model(CommandInvocation& call);
// True when a generation of that request id was registered and is now asked to stop.
[[nodiscard]] Result<bool> handle_cancel_chat_generation(CommandInvocation& call);

} // namespace dovoz
