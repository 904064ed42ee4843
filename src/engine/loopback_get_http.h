#pragma once
// The engine's loopback health checks over the application's HTTP client.

#include "engine/llama_slot.h"

#include <memory>

namespace dovoz {

class HttpClient;

[[nodiscard]] LoopbackGet make_http_loopback_get(std::shared_ptr<HttpClient> client);
// For a call whose client outlives it: the checks borrow the client.
[[nodiscard]] LoopbackGet make_http_loopback_get(HttpClient& client);

} // namespace dovoz
