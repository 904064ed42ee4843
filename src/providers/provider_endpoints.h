#pragma once
// Where the providers' fixed addresses and time-outs come from. The values
// are constants of the build; only the test seam in
// provider_endpoints_test_seam.h can replace them. Any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

// "https://" + host + path of the five vendors; nothing for any other id.
[[nodiscard]] std::optional<std::string> fixed_vendor_base_url(std::string_view provider_id);

// The vendor base URL that requests go to: the fixed one, unless a test
// pointed it at a fake.
[[nodiscard]] std::optional<std::string> vendor_base_url(std::string_view provider_id);

struct ProviderTimeouts {
    // A completion, from connecting until the last byte of the stream.
    std::chrono::milliseconds completion { std::chrono::seconds(90) };
    // The connection test's model list request.
    std::chrono::milliseconds connection_test { std::chrono::seconds(10) };
};

[[nodiscard]] ProviderTimeouts provider_timeouts();

} // namespace dovoz
