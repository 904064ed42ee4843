#pragma once
// Starting and reusing llama.cpp HTTP servers in the engine manager's slots:
// finding the server executable, a free loopback port, the per-server log
// file, the wait for /health, and the start itself with its attempts.
// Any thread; a start blocks its caller until the server is healthy or the
// start has failed, and holds the slot kind's start lock throughout.

#include "engine/engine_manager.h"
#include "platform/process.h"
#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dovoz {

// One plain-HTTP GET to 127.0.0.1:port + path with a time-out: the response
// status (any status, 5xx included), or the request's error text.
using LoopbackGet = std::function<Result<int>(std::uint16_t port, std::string const& path,
    std::chrono::milliseconds timeout)>;

inline constexpr std::chrono::milliseconds reuse_health_timeout { 1500 };

// The llama-server executable: the configured path, VORSEL_LLAMA_SERVER_PATH,
// bin/llama-server in the bundle's resources folder (bundle_resource_dir), the
// project directory's developer build, then the first executable llama-server
// on the PATH (found as `which` finds it, without running it); the first that
// is a regular file.
[[nodiscard]] std::optional<std::filesystem::path> discover_llama_server_binary(
    std::optional<std::string> const& configured_path, std::optional<std::filesystem::path> const& project_dir);

// The same search with the resources folder given, as for another executable.
[[nodiscard]] std::optional<std::filesystem::path> discover_llama_server_binary(
    std::optional<std::string> const& configured_path, std::optional<std::filesystem::path> const& project_dir,
    std::optional<std::filesystem::path> const& resource_dir);

// A TCP port on 127.0.0.1 that was free a moment ago. Nothing stays bound.
Result<std::uint16_t> allocate_loopback_port();

// The standard-error log of one server start.
struct SlotLog {
    std::optional<std::filesystem::path> path; // none: the server runs without a log
    UniqueFd file;

    [[nodiscard]] StreamTarget target() const
    {
        return file.valid() ? StreamTarget::to_fd(file.get()) : StreamTarget::null();
    }
};

// Creates the log folder and truncates <log name>.stderr.log in it, both
// owner-only. When either cannot be made, the log is discarded.
[[nodiscard]] SlotLog slot_log_stdio(std::string const& log_name);

// Empty, or " (" + the last six lines joined with " | " + ")".
[[nodiscard]] std::string read_log_tail(std::optional<std::filesystem::path> const& log_path);

// Polls a starting server until /health answers 2xx, the child exits, or the
// checks run out.
Result<void> wait_for_health(LoopbackGet const& get, HealthWaitPolicy const& policy, std::uint16_t port,
    ChildProcess& child, std::optional<std::filesystem::path> const& log_path);

struct StartAttempt {
    std::int32_t gpu_layers;
    std::string label;
};

inline constexpr char const* metal_backend_label = "llama.cpp (Metal)";
inline constexpr char const* cpu_backend_label = "llama.cpp (CPU fallback)";

// The Metal attempt comes first only where Metal exists and is preferred.
[[nodiscard]] std::vector<StartAttempt> start_attempts(bool prefer_metal, bool metal_supported);

// The server's command line after the program name.
[[nodiscard]] std::vector<std::string> llama_server_arguments(std::string const& model_path,
    std::int32_t gpu_layers, std::uint32_t requested_ctx_size, std::uint16_t port);

// The environment a server gets: ours without our own VORSEL_ settings,
// which it has no use for, and with the library path set.
[[nodiscard]] Environment server_environment(std::optional<std::filesystem::path> const& library_dir);

struct LlamaSlotRequest {
    std::optional<std::string> configured_server_path; // the settings' custom_llama_server_path
    std::string slot_id;
    std::string model_name;
    std::filesystem::path model_path;
    std::uint32_t ctx_size { 4096 };
    bool prefer_metal { true };
    std::optional<std::filesystem::path> project_dir; // the guard project directory, when configured
};

// Reuses the slot's healthy server when it serves the same model file with
// the same context length; otherwise stops it and starts a new one.
Result<LoadedSlotInfo> ensure_llama_slot(EngineManager& engine, LoopbackGet const& get,
    LlamaSlotRequest const& request);

[[nodiscard]] std::int64_t unix_time_ms();

} // namespace dovoz
