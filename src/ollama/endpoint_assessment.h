#pragma once
// The one check of a configured Ollama endpoint: normalises the address and
// says whether it stays on this machine or is encrypted, with the warning
// the interface shows. Pure, no network access; any thread.

#include "platform/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

struct EndpointSecurityAssessment {
    // The parser's serialisation without any trailing "/".
    std::string endpoint;
    std::optional<std::string> security_warning;
    bool is_loopback { false };
    bool is_https { false };
};

[[nodiscard]] Result<EndpointSecurityAssessment> assess_ollama_endpoint(std::string_view endpoint);

} // namespace dovoz
