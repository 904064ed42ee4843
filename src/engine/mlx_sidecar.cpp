/*
 * Keeps a Python model server running in the guard slot. ensure_mlx_dovoz_slot first tries the
 * server already there, and otherwise empties the slot, locates the assets, spawns the process,
 * waits for its health answer and registers it with the engine. The start lock is held across all
 * of these steps, so two callers cannot both find the slot unusable and start a server each.
 */
#include "engine/mlx_sidecar.h"

#include "models/model_paths.h"

#include <mutex>

namespace dovoz {

std::optional<MlxDovozAssets> discover_mlx_dovoz_assets(
    std::optional<std::filesystem::path> const& project_dir, bool mlx_supported)
{
    if (!mlx_supported || !project_dir)
        return std::nullopt;
    MlxDovozAssets assets {
        .python = *project_dir / ".venv/bin/python",
        .script = *project_dir / "scripts/serve/infer.py",
        .base_model_dir = *project_dir / "models/base/qwen3.5-4b-mlx-4bit",
        .adapter_dir = *project_dir / "artifacts/dovoz-4b-mlx-adapter",
    };
    if (!is_existing_file(assets.python) || !is_existing_file(assets.script) || !is_existing_directory(assets.base_model_dir)
        || !is_existing_directory(assets.adapter_dir))
        return std::nullopt;
    return assets;
}

std::vector<std::string> mlx_sidecar_arguments(MlxDovozAssets const& assets, std::uint16_t port)
{
    return {
        display_path(assets.script), "--model", display_path(assets.base_model_dir), "--adapter",
        display_path(assets.adapter_dir), "--serve", "--host", "127.0.0.1", "--port", std::to_string(port),
        "--timeout", "8.0", "--model-version", "vorsel-guard-4b-mlx",
    };
}

Result<LoadedSlotInfo> ensure_mlx_dovoz_slot(EngineManager& engine, LoopbackGet const& get,
    std::optional<std::filesystem::path> const& project_dir)
{
    std::lock_guard start_lock(engine.dovoz_start_lock);
    std::string const slot_id(dovoz_slot_id);

    // The backend label is compared because the same slot can hold a guard server of another kind.
    // The stored healthy flag may be out of date, so a live probe follows: a 204 reuses the
    // server, while a 503 or no answer falls through to a restart.
    if (auto info = engine.get_slot_info(slot_id); info && info->healthy && info->backend == mlx_backend_label) {
        auto status = get(info->port, "/health", reuse_health_timeout);
        if (status.is_ok() && status.value() >= 200 && status.value() <= 299)
            return *info;
    }

    // Unloading comes before the asset lookup, so when the assets are missing the previous server
    // is already gone.
    TRY(engine.unload_slot(slot_id));

    auto assets = discover_mlx_dovoz_assets(project_dir, engine.options().mlx_supported);
    if (!assets)
        return Error("Apple Silicon MLX Doror 4B assets not found on disk.");

    auto port = TRY(allocate_loopback_port());
    auto log = slot_log_stdio("dovoz-mlx");

    ProcessOptions options;
    options.executable = assets->python;
    options.arguments = mlx_sidecar_arguments(*assets, port);
    options.environment = server_environment(std::nullopt);
    options.stderr_target = log.target();
    auto spawned = ChildProcess::spawn(options);
    if (spawned.is_error())
        return Error("Failed spawning MLX Doror 4B sidecar: " + spawned.error_text());
    auto child = spawned.release_value();
    log.file.reset();

    auto healthy = wait_for_health(get, engine.options().health, port, *child, log.path);
    // Until insert_started takes it, the child belongs to this function. A failed start therefore
    // kills it and then waits, which reaps the process.
    if (healthy.is_error()) {
        (void)child->kill();
        (void)child->wait();
        return healthy.release_error();
    }

    // The context size is only recorded here; mlx_sidecar_arguments passes no such option. The pid
    // is read now because child is moved away below.
    LoadedSlotInfo info {
        .slot_id = slot_id,
        .model_name = "vorsel-guard-4b",
        .model_path = display_path(assets->adapter_dir),
        .backend = mlx_backend_label,
        .port = port,
        .pid = static_cast<std::uint32_t>(child->pid()),
        .ctx_size = 4096,
        .healthy = true,
        .started_at_ms = unix_time_ms(),
        .last_error = std::nullopt,
    };
    return engine.insert_started(ManagedProcess { std::move(info), std::move(child) });
}

} // namespace dovoz
