#pragma once
// The one check every Ollama endpoint passes before use: normalises it and
// reports whether it is loopback or HTTPS, with a warning for a remote one.
// Pure, no network; any thread.

#include "platform/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

struct EndpointSecurityAssessment {
    // The parsed URL's serialisation with every trailing "/" removed.
    std::string endpoint;
    // Absent for a loopback host.
    std::optional<std::string> security_warning;
    bool is_loopback { false };
    bool is_https { false };

    bool operator==(EndpointSecurityAssessment const&) const = default;
};

// Trims white space and trailing "/", then parses. Errors: "Invalid Ollama URL
// format", "Ollama endpoint must use http:// or https://", "Ollama URL
// missing hostname". A remote plain-HTTP endpoint is never refused here.
[[nodiscard]] Result<EndpointSecurityAssessment> assess_ollama_endpoint(std::string_view endpoint);

} // namespace dovoz
