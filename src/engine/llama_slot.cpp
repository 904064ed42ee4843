/*
 * Brings a llama.cpp server up in a slot, or hands back the one already running there.
 * ensure_llama_slot drives the rest under the slot's start lock: it checks the model, tries to
 * reuse, empties the slot, finds the executable, then spawns once per start attempt and polls
 * until the server is healthy. Only a healthy server reaches the engine manager; one that fails
 * its wait is killed and reaped here, and its log tail goes into the error text.
 */
#include "engine/llama_slot.h"

#include "models/model_paths.h"
#include "platform/bundle_resources.h"
#include "platform/loopback_listener.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dovoz {

namespace {

bool is_success_status(int status) { return status >= 200 && status <= 299; }

// Looked up in this process: running `which` would fork the whole window
// process, with all its threads and mappings, while the first screen draws.
std::optional<std::filesystem::path> llama_server_on_path()
{
    auto found = find_on_path("llama-server", current_environment());
    if (found.is_error())
        return std::nullopt;
    return found.release_value();
}

} // namespace

std::int64_t unix_time_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::filesystem::path> discover_llama_server_binary(
    std::optional<std::string> const& configured_path, std::optional<std::filesystem::path> const& project_dir)
{
    return discover_llama_server_binary(configured_path, project_dir, bundle_resource_dir());
}

std::optional<std::filesystem::path> discover_llama_server_binary(std::optional<std::string> const& configured_path,
    std::optional<std::filesystem::path> const& project_dir, std::optional<std::filesystem::path> const& resource_dir)
{
    // A configured path that is blank or names no regular file is not an error; the search moves
    // on to the next place.
    if (configured_path) {
        auto trimmed = trim_whitespace(*configured_path);
        if (!trimmed.empty() && is_existing_file(trimmed))
            return std::filesystem::path(trimmed);
    }
    if (char const* value = std::getenv("VORSEL_LLAMA_SERVER_PATH"); value && is_well_formed_utf8(value)) {
        auto trimmed = trim_whitespace(value);
        if (!trimmed.empty() && is_existing_file(trimmed))
            return std::filesystem::path(trimmed);
    }
    if (resource_dir) {
        auto bundled = *resource_dir / "bin" / "llama-server";
        if (is_existing_file(bundled))
            return bundled;
    }
    if (project_dir) {
        auto developer_build = *project_dir / "agent-1.7b/vendor/llama.cpp/build/bin/llama-server";
        if (is_existing_file(developer_build))
            return developer_build;
    }
    return llama_server_on_path();
}

Result<std::uint16_t> allocate_loopback_port()
{
    // Port 0 lets the system pick a free port. The listener closes when this function returns,
    // which leaves the number for the server to bind.
    auto listener = LoopbackListener::bind(LoopbackAddress::IPv4, 0);
    if (listener.is_error())
        return Error("Failed allocating loopback engine port: " + listener.error_text());
    return TRY_PREFIXED("Port inspection failed: ", listener.value().local_port());
}

SlotLog slot_log_stdio(std::string const& log_name)
{
    auto folder = server_logs_dir();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Server logs can quote prompts, so only the owner may read them.
    if (error || ::chmod(folder.c_str(), 0700) != 0)
        return {};
    auto path = folder / (log_name + ".stderr.log");
    // Truncating means the file holds the latest attempt only; ensure_llama_slot has put the
    // earlier attempt's tail into its error text by then.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.valid())
        return {};
    // A file left from an older run keeps its mode through O_CREAT.
    ::fchmod(file.get(), 0600);
    return SlotLog { path, std::move(file) };
}

std::string read_log_tail(std::optional<std::filesystem::path> const& log_path)
{
    if (!log_path)
        return {};
    std::ifstream file(*log_path, std::ios::binary);
    if (!file)
        return {};
    std::stringstream buffer;
    buffer << file.rdbuf();
    auto text = buffer.str();
    // The tail becomes part of an error text, so a log that is not well-formed UTF-8 is dropped
    // whole.
    if (file.bad() || !is_well_formed_utf8(text))
        return {};

    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final newline adds no empty line: "a\nb\n" gives just "a" and "b".
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    // With eight lines first is 2, so the last six are joined; with six or fewer it is 0 and all
    // are kept.
    std::size_t first = lines.size() > 6 ? lines.size() - 6 : 0;
    std::string joined;
    for (std::size_t index = first; index < lines.size(); ++index) {
        if (index > first)
            joined += " | ";
        joined += lines[index];
    }
    if (joined.empty())
        return {};
    return " (" + joined + ")";
}

Result<void> wait_for_health(LoopbackGet const& get, HealthWaitPolicy const& policy, std::uint16_t port,
    ChildProcess& child, std::optional<std::filesystem::path> const& log_path)
{
    // The smaller value wins, so a policy with a short pause is never exceeded by its first one.
    // The defaults sleep 5, 10, 20, 40, 80 and 160 ms, then 250 ms each time, about 43.6 s over
    // the 179 sleeps, with the time of the requests on top.
    auto pause = std::min(policy.first_pause, policy.pause);
    for (unsigned check = 0; check < policy.max_checks; ++check) {
        // Looked at before each request, so a server that dies while loading is reported at once
        // with its status instead of using up the remaining checks. A failed try_wait counts as
        // still running.
        auto exited = child.try_wait();
        if (exited.is_ok() && exited.value()) {
            return Error("Engine exited during startup with status " + exited.value()->to_string()
                + read_log_tail(log_path));
        }
        auto status = get(port, "/health", policy.request_timeout);
        // An error or a status outside 2xx only means not ready yet, as while the model is
        // loading.
        if (status.is_ok() && is_success_status(status.value()))
            return {};
        if (check + 1 < policy.max_checks) {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, policy.pause);
        }
    }
    return Error("Timed out waiting for built-in inference server /health" + read_log_tail(log_path));
}

std::vector<StartAttempt> start_attempts(bool prefer_metal, bool metal_supported)
{
    std::vector<StartAttempt> attempts;
    if (prefer_metal && metal_supported)
        attempts.push_back({ 99, metal_backend_label });
    // The CPU attempt is added in every case, so the list is never empty and its failure is the
    // last one reported.
    attempts.push_back({ 0, cpu_backend_label });
    return attempts;
}

std::vector<std::string> llama_server_arguments(std::string const& model_path, std::int32_t gpu_layers,
    std::uint32_t requested_ctx_size, std::uint16_t port)
{
    // A request for 512 gets 1024, 4096 stays, and 32768 becomes 16384.
    auto server_ctx = std::clamp<std::uint32_t>(requested_ctx_size, 1024, 16384);
    return {
        "-m", model_path, "-ngl", std::to_string(gpu_layers), "-c", std::to_string(server_ctx), "--host",
        "127.0.0.1", "--port", std::to_string(port), "--no-webui", "--parallel", "1",
    };
}

Environment server_environment(std::optional<std::filesystem::path> const& library_dir)
{
    auto environment = current_environment();
    remove_environment_entries_with_prefix(environment, "VORSEL_");
    // The macOS loader reads the first variable and the Linux loader the second, so both are set
    // without testing the host.
    if (library_dir) {
        set_environment_entry(environment, "DYLD_LIBRARY_PATH", display_path(*library_dir));
        set_environment_entry(environment, "LD_LIBRARY_PATH", display_path(*library_dir));
    }
    return environment;
}

Result<LoadedSlotInfo> ensure_llama_slot(EngineManager& engine, LoopbackGet const& get,
    LlamaSlotRequest const& request)
{
    // A second caller for the same slot waits here and can then reuse the server the first one
    // started. The mutex is not recursive, so the caller must not already hold it.
    std::lock_guard start_lock(engine.start_lock_for(request.slot_id));

    // The server runs in its own folder (below), so a relative path is made
    // absolute against ours first.
    std::error_code absolute_error;
    auto model_path = std::filesystem::absolute(request.model_path, absolute_error);
    if (absolute_error)
        return Error("Model GGUF not found on disk: " + display_path(request.model_path));
    auto model_text = display_path(model_path);
    // Checked before anything is unloaded, so a missing model leaves the running server alone.
    if (!is_existing_file(model_path))
        return Error("Model GGUF not found on disk: " + model_text);

    // Requested context lengths are compared, not clamped ones: a repeated request for 32768
    // matches although the server got 16384. The model name and prefer_metal are not compared, so
    // a request differing only there gets the running server.
    if (auto info = engine.get_slot_info(request.slot_id);
        info && info->healthy && info->model_path == model_text && info->ctx_size == request.ctx_size) {
        // The recorded health may be old, so the server is asked again; without a 2xx answer it is
        // replaced.
        auto status = get(info->port, "/health", reuse_health_timeout);
        if (status.is_ok() && is_success_status(status.value()))
            return *info;
    }

    // insert_started needs an empty slot. From here on a failed start leaves the slot empty, with
    // the old server stopped.
    TRY(engine.unload_slot(request.slot_id));

    auto found = discover_llama_server_binary(request.configured_server_path, request.project_dir);
    if (!found)
        return Error("Built-in llama-server binary not found.");
    // Made absolute because the child's working directory becomes the executable's own folder.
    auto binary = std::filesystem::absolute(*found, absolute_error);
    if (absolute_error)
        return Error("Built-in llama-server binary not found.");
    auto library_dir = binary.parent_path();
    auto environment = server_environment(library_dir);

    std::string last_error = "Unknown engine startup error";
    for (auto const& attempt : start_attempts(request.prefer_metal, engine.options().metal_supported)) {
        // Each attempt takes a new port. Failing to get one ends the whole start, without trying
        // the next attempt.
        auto port = TRY(allocate_loopback_port());
        auto log = slot_log_stdio(request.slot_id);

        ProcessOptions options;
        options.executable = binary;
        options.arguments = llama_server_arguments(model_text, attempt.gpu_layers, request.ctx_size, port);
        options.environment = environment;
        // ggml loads the CPU backend libraries it finds beside the server and
        // in its working directory, so the server runs in its own folder
        // rather than wherever the application was started.
        options.working_directory = library_dir;
        options.stderr_target = log.target();
        auto spawned = ChildProcess::spawn(options);
        // A failed spawn also ends the start, since the CPU attempt would run the same executable.
        if (spawned.is_error())
            return Error("Failed spawning llama-server: " + spawned.error_text());
        auto child = spawned.release_value();
        log.file.reset(); // The server holds its own copy.

        auto healthy = wait_for_health(get, engine.options().health, port, *child, log.path);
        if (healthy.is_ok()) {
            LoadedSlotInfo info {
                .slot_id = request.slot_id,
                .model_name = request.model_name,
                .model_path = model_text,
                .backend = attempt.label,
                .port = port,
                .pid = static_cast<std::uint32_t>(child->pid()),
                .ctx_size = request.ctx_size,
                .healthy = true,
                .started_at_ms = unix_time_ms(),
                .last_error = std::nullopt,
            };
            // The pid was read above, before child is moved away. insert_started kills the server
            // itself when it cannot record it, so nothing is left to clean up here.
            return engine.insert_started(ManagedProcess { std::move(info), std::move(child) });
        }
        (void)child->kill();
        (void)child->wait();
        // Overwrites the earlier text, so when Metal and CPU both fail the caller sees the CPU
        // error.
        last_error = attempt.label + " failed: " + healthy.error_text();
    }
    return Error(last_error);
}

} // namespace dovoz
