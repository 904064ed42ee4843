#pragma once
// The scanner's rules run the plain way: each pattern as written, searched
// over the whole normalised text match after match, with a dense map of two
// offsets per normalised byte. Slow on purpose; the fast scanner must give
// exactly the same answer. Any thread.

#include "pii/scanner.h"

#include <string_view>
#include <vector>

namespace dovoz::test_support {

[[nodiscard]] Result<std::vector<PiiSpan>> reference_scan_pii_and_secrets(std::string_view text);

} // namespace dovoz::test_support
