#include "engine/dovoz_runtime.h"

#include "pipeline/dovoz_classification.h"

namespace dovoz {

Result<DovozRuntimeResult> classify_with_dovoz_runtime(
    EngineManager&, HttpClient& client, AppSettings settings, DovozClassifyInput const& input)
{
    // The built-in guard server and the MLX sidecar are not in this build yet;
    // Ollama serves every guard call until they are.
    auto call = classify_with_dovoz_model(client, settings, input);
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
