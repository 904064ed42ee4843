#pragma once
// The provider streaming client: sends the one outbound text as a single
// user message to a provider in its own wire dialect (Ollama, Anthropic,
// Gemini, or OpenAI chat completions for "openai", "deepseek", "openrouter"
// and "custom_openai"), reads the streamed answer line by line and returns
// it whole. Keys come only from the vault and never appear in an error or
// in the answer.
// Blocking; call it from a command task, never from the main thread.

#include "platform/result.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

class HttpClient;
class SecretVault;

// Bounds on what one answer may hold in memory; past one the call fails.
inline constexpr std::size_t max_stream_line_bytes = 1024 * 1024;
inline constexpr std::size_t max_answer_bytes = 4 * 1024 * 1024;
// Of an error answer only this much is read; its first characters are shown.
inline constexpr std::size_t max_error_body_bytes = 64 * 1024;

// Called with each accepted piece of answer text, on the caller's thread.
using ProviderDeltaCallback = std::function<void(std::string const& delta)>;

// custom_base_url is the user's address for this provider (ollama_endpoint
// for "ollama", else custom_openai_base_url). Returns the assembled answer,
// possibly empty, or a ready-to-show error.
[[nodiscard]] Result<std::string> stream_provider_completion(HttpClient& client, SecretVault& vault,
    std::string const& provider_id, std::string const& custom_base_url, std::string const& model,
    std::string const& text, ProviderDeltaCallback const& on_delta);

// The piece of answer text one stream line carries in that provider's
// dialect, or nothing. Pure.
[[nodiscard]] std::optional<std::string> parse_stream_line(std::string_view provider_id, std::string_view line);

} // namespace dovoz
