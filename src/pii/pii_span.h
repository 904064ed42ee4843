#pragma once
// TEMPORARY: a stand-in for the scanner's own header until it lands. It holds
// only the finding record and the redactor that the security decision uses,
// with the scanner's field names and JSON form. Delete this file and
// pii_span.cpp once the scanner header exists, and include that instead.

#include "platform/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

// One finding of the scanner: byte offsets [start_byte, end_byte) into the
// scanned text.
struct PiiSpan {
    std::string category;
    std::string fingerprint;
    std::uint64_t start_byte { 0 };
    std::uint64_t end_byte { 0 };

    bool operator==(PiiSpan const&) const = default;
};

[[nodiscard]] OrderedJson to_json(PiiSpan const& span);

// text with every usable span replaced by "[CATEGORY_REDACTED]".
[[nodiscard]] std::string redact_text(std::string_view text, std::vector<PiiSpan> const& spans);

} // namespace dovoz
