#pragma once
// The guard call of the local model runtime: one artifact in, the strictly
// parsed verdict out, from whichever guard backend serves it. Blocking; call
// it from a command task.
#include "engine/dovoz_runtime_backends.h"
#include "platform/result.h"
#include "schema/dovoz_input.h"
#include "schema/dovoz_verdict.h"
#include "store/settings.h"
#include <cstdint>
#include <string>

namespace dovoz {

class EngineManager;
class HttpClient;

// Chooses the backend on every call (choose_dovoz_backend) and never falls
// back to another one. Every failure, of any backend, is the error text; the
// callers turn it into a fail-closed block.
[[nodiscard]] Result<DovozRuntimeResult> classify_with_dovoz_runtime(
    EngineManager& engine, HttpClient& client, AppSettings settings, DovozClassifyInput const& input);

} // namespace dovoz
