#pragma once
// The guard model's verdict and its strict parser. The model's answer is
// untrusted text: it becomes a verdict only when every key, value and
// cross-field rule holds; otherwise the parser names the first problem, and the
// caller treats that as a guard failure (which blocks). Any thread.

#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

struct ThreatBlock {
    bool is_attack { false };
    std::vector<std::string> categories;
    std::string severity;

    bool operator==(ThreatBlock const&) const = default;
};

struct SensitiveDataBlock {
    bool present { false };
    std::vector<std::string> types;

    bool operator==(SensitiveDataBlock const&) const = default;
};

struct AdvisoryBlock {
    std::string recommendation;

    bool operator==(AdvisoryBlock const&) const = default;
};

// Only parse_dovoz_output makes one, so every verdict in the program holds the
// rules it checks. Values are exactly as the model wrote them.
struct DovozVerdict {
    ThreatBlock threat;
    SensitiveDataBlock sensitive_data;
    AdvisoryBlock advisory;
    std::string rationale;

    bool operator==(DovozVerdict const&) const = default;
};

// The verdict as answers show it. The model's output is never read by these:
// only parse_dovoz_output turns it into a verdict.
DOVOZ_RECORD(ThreatBlock,
    field("is_attack", &S::is_attack),
    field("categories", &S::categories),
    field("severity", &S::severity));

DOVOZ_RECORD(SensitiveDataBlock,
    field("present", &S::present),
    field("types", &S::types));

DOVOZ_RECORD(AdvisoryBlock,
    field("recommendation", &S::recommendation));

DOVOZ_RECORD(DovozVerdict,
    field("threat", &S::threat),
    field("sensitive_data", &S::sensitive_data),
    field("advisory", &S::advisory),
    field("rationale", &S::rationale));

// Real verdicts are a few hundred bytes; the guard is asked for at most 256
// tokens. Longer answers are refused before the repetition and key checks,
// whose cost grows with the length.
inline constexpr std::size_t MAX_DOVOZ_OUTPUT_BYTES = 64 * 1024;

// The verdict, or the bare reason it was refused ("empty model output",
// "repetitive model output", "duplicate JSON key: x", "invalid JSON: ...",
// ...). Callers put their own prefix before the reason.
[[nodiscard]] Result<DovozVerdict> parse_dovoz_output(std::string_view raw_output);

} // namespace dovoz
