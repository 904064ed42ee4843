#pragma once
// The local backends of the guard call: which one serves a call, and the
// guard request to the llama.cpp "dovoz" slot or to the MLX sidecar. Each
// starts its server on demand and answers the strictly parsed verdict or an
// error text; nothing is retried and no backend falls back to another.
// Blocking; call from a command task.

#include "platform/result.h"
#include "schema/dovoz_input.h"
#include "schema/dovoz_verdict.h"
#include "store/settings.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dovoz {

class EngineManager;
class HttpClient;

struct DovozRuntimeResult {
    DovozVerdict verdict;
    // Local backends: the first 320 characters of the model's answer.
    std::string raw_excerpt;
    // Local backends: from the start of the call, server start included.
    std::uint64_t latency_ms { 0 };
    // "llama.cpp (Metal)", "llama.cpp (CPU fallback)", "mlx_sidecar" or "ollama_optional".
    std::string backend;
};

enum class DovozBackend {
    LlamaCpp,
    MlxSidecar,
    Ollama,
};

struct DovozBackendChoice {
    DovozBackend backend { DovozBackend::Ollama };
    // The guard model file, for LlamaCpp only.
    std::optional<std::filesystem::path> gguf_file;
};

inline constexpr std::size_t dovoz_excerpt_chars = 320;

// The backend for these settings and what lies on disk now: Ollama when that
// backend is selected; otherwise, for the default guard model only, its GGUF
// file, else the MLX assets; everything else goes to Ollama.
[[nodiscard]] DovozBackendChoice choose_dovoz_backend(AppSettings const& settings, bool mlx_supported);

// The same rule over given facts: the first existing guard GGUF candidate and
// whether the four MLX assets are present.
[[nodiscard]] DovozBackendChoice choose_dovoz_backend(std::string const& inference_backend,
    std::string const& active_security_model, std::optional<std::filesystem::path> const& first_gguf_file,
    bool mlx_assets_present);

// The request time-outs for a configured dovoz_timeout_ms: at least 2 s, and
// for the sidecar at most 10 s.
[[nodiscard]] std::chrono::milliseconds llama_dovoz_request_timeout(std::uint64_t dovoz_timeout_ms);
[[nodiscard]] std::chrono::milliseconds mlx_dovoz_request_timeout(std::uint64_t dovoz_timeout_ms);

// The framed prompt the llama.cpp server completes.
[[nodiscard]] std::string frame_dovoz_prompt(DovozClassifyInput const& input);

// Starts or reuses the "dovoz" llama.cpp server on the file and posts /completion.
Result<DovozRuntimeResult> classify_with_llama_dovoz_slot(EngineManager& engine, HttpClient& client,
    AppSettings const& settings, std::filesystem::path const& gguf_file, DovozClassifyInput const& input,
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

// Starts or reuses the MLX sidecar in "dovoz" and posts /classify.
Result<DovozRuntimeResult> classify_with_mlx_dovoz_sidecar(EngineManager& engine, HttpClient& client,
    AppSettings const& settings, DovozClassifyInput const& input,
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

} // namespace dovoz
