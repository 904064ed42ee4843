#pragma once
// The scan with explicit regular-expression limits, so tests can show that a
// scan stopped by a limit reports an error rather than fewer findings. Any
// thread.

#include "pii/regex.h"
#include "pii/scanner.h"

namespace dovoz::pii {

[[nodiscard]] Result<std::vector<PiiSpan>> scan_pii_and_secrets_with_limits(std::string_view text,
    MatchLimits const& limits);

} // namespace dovoz::pii
