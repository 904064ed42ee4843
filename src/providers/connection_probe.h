#pragma once
// The provider connection test: resolves a provider's endpoint as a chat
// would, asks it for its model list and reports whether that worked, how
// long it took and which models it offers. It never fails; trouble is told
// inside the result. Blocking; call it from a command task.

#include "platform/json.h"
#include "platform/record.h"
#include "providers/provider_catalog.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dovoz {

class HttpClient;
class SecretVault;

struct ConnectionTestResult {
    std::string provider_id;
    bool ok { false };
    // Sorted in byte order, without duplicates, at most 60; empty unless ok.
    std::vector<std::string> discovered_models;
    std::uint64_t latency_ms { 0 };
    std::string message;

    bool operator==(ConnectionTestResult const&) const = default;
};

DOVOZ_RECORD(ConnectionTestResult,
    field("provider_id", &S::provider_id),
    field("ok", &S::ok),
    field("discovered_models", &S::discovered_models),
    field("latency_ms", &S::latency_ms),
    field("message", &S::message));

// A model list larger than this fails the test instead of filling memory.
inline constexpr std::size_t max_model_list_bytes = 16 * 1024 * 1024;

// Tests against custom_url when one is given (even an empty one), else
// against the stored address for that provider.
[[nodiscard]] ConnectionTestResult test_provider_connection(HttpClient& client, SecretVault& vault,
    ProviderAddresses const& stored, std::string const& provider_id, std::optional<std::string> const& custom_url);

} // namespace dovoz
