#pragma once
// The MLX guard sidecar: a Python server for the guard model on Apple
// silicon, run from the guard project directory in the "dovoz" slot. On other
// machines its assets are never found, so its start fails with the missing
// assets text. Any thread; a start holds dovoz_start_lock throughout.

#include "engine/engine_manager.h"
#include "engine/llama_slot.h"

#include <filesystem>
#include <optional>

namespace dovoz {

struct MlxDovozAssets {
    std::filesystem::path python;
    std::filesystem::path script;
    std::filesystem::path base_model_dir;
    std::filesystem::path adapter_dir;
};

inline constexpr char const* mlx_backend_label = "mlx_sidecar";

// The four assets under the project directory when the interpreter and the
// script are regular files and the two model folders are directories; none
// otherwise, and always none where MLX does not run. Looks again every call.
[[nodiscard]] std::optional<MlxDovozAssets> discover_mlx_dovoz_assets(
    std::optional<std::filesystem::path> const& project_dir, bool mlx_supported = host_is_apple_silicon);

// The sidecar's command line after the interpreter.
[[nodiscard]] std::vector<std::string> mlx_sidecar_arguments(MlxDovozAssets const& assets, std::uint16_t port);

// Reuses a healthy sidecar in "dovoz"; otherwise stops whatever guard server
// runs there and starts the sidecar.
Result<LoadedSlotInfo> ensure_mlx_dovoz_slot(EngineManager& engine, LoopbackGet const& get,
    std::optional<std::filesystem::path> const& project_dir);

} // namespace dovoz
