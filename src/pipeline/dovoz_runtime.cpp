/*
 * Sends one guard call to the backend picked from the settings and the engine's MLX support, and
 * reshapes the Ollama result to match what the other two return.
 */
#include "pipeline/dovoz_runtime.h"

#include "engine/engine_manager.h"
#include "pipeline/dovoz_classification.h"

#include <chrono>

namespace dovoz {

Result<DovozRuntimeResult> classify_with_dovoz_runtime(
    EngineManager& engine, HttpClient& client, AppSettings settings, DovozClassifyInput const& input)
{
    auto started = std::chrono::steady_clock::now();
    auto choice = choose_dovoz_backend(settings, engine.options().mlx_supported);
    switch (choice.backend) {
    case DovozBackend::LlamaCpp:
        return classify_with_llama_dovoz_slot(engine, client, settings, *choice.gguf_file, input, started);
    case DovozBackend::MlxSidecar:
        return classify_with_mlx_dovoz_sidecar(engine, client, settings, input, started);
    case DovozBackend::Ollama:
        break;
    }
    auto call = classify_with_dovoz_model(client, settings, input);
    // A failed Ollama call keeps only its error; the latency and raw output in the call result are
    // dropped.
    if (!call.verdict)
        return call.verdict.error();
    return DovozRuntimeResult {
        call.verdict.release_value(),
        call.raw_output.value_or(std::string()),
        call.latency_ms,
        "ollama_optional",
    };
}

} // namespace dovoz
