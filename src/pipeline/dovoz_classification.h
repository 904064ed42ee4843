#pragma once
// The guard model check, the cloud-destination rule and the guard call over
// an Ollama daemon. Every failure of the call comes back as text inside the
// result, so the decision blocks on it. The call blocks its caller (a command
// task); the rest is pure. Any thread.
#include "platform/result.h"
#include "schema/dovoz_input.h"
#include "schema/dovoz_verdict.h"
#include "store/settings.h"
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

class HttpClient;

// Refusal of anything that would leave the machine while local-only privacy
// mode is on: cloud providers, and a non-loopback Ollama for the guard or for
// dispatch.
inline constexpr std::string_view LOCAL_ONLY_REFUSAL
    = "Local-only privacy mode is active: cloud provider dispatch is blocked regardless of consent.";

// The guard's /api/chat answer is read up to this much. It sits well above
// the parser's own limit, with room for JSON escaping, so an oversized verdict
// reaches the parser and is refused there; anything larger fails the call.
inline constexpr std::size_t max_dovoz_answer_bytes = 1024 * 1024;

struct DovozCallResult {
    Result<DovozVerdict> verdict { Error("Security model was not called.") };
    // The answer's message content (also when it failed to parse), or the
    // body of an error status; absent for every other failure.
    std::optional<std::string> raw_output;
    // To the response head or the transport failure; 0 when nothing was sent.
    std::uint64_t latency_ms { 0 };
};

// The trimmed active_security_model: the default guard always, any other
// model only with an acknowledged consent for exactly that id.
[[nodiscard]] Result<std::string> validate_active_security_model(AppSettings const& settings);

// True when a request to this provider leaves the device. custom_endpoint is
// the settings' custom_openai_base_url.
[[nodiscard]] bool is_cloud_destination(std::string_view provider_id, std::string_view custom_endpoint);

// True when the Ollama endpoint of the settings is a usable loopback address.
[[nodiscard]] bool ollama_endpoint_is_loopback(std::string_view endpoint);

// The local-only privacy gate of a dispatch: in that mode a cloud provider,
// and Ollama at a non-loopback address, get LOCAL_ONLY_REFUSAL.
[[nodiscard]] Result<void> check_local_only_destination(AppSettings const& settings, std::string_view provider_id);

// dovoz_timeout_ms clamped to the guard call's range.
[[nodiscard]] std::uint64_t clamp_dovoz_timeout_ms(std::uint64_t timeout_ms);

// Classifies one input with the guard model served by the settings' Ollama
// endpoint. Blocking. Never fails otherwise: every problem is the verdict's
// error text.
[[nodiscard]] DovozCallResult classify_with_dovoz_model(
    HttpClient& client, AppSettings const& settings, DovozClassifyInput const& input);

} // namespace dovoz
