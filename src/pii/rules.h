#pragma once
// The scanner's twelve rules in priority order: the category a finding is
// reported under, the regular expression as written, and the validator that
// must accept the matched text. Constant data; any thread.

#include <array>
#include <cstddef>
#include <string_view>

namespace dovoz::pii {

enum class RuleValidator {
    none,
    pan,
    aadhaar,
    card,
    upi_handle,
    indian_phone,
};

struct PiiRule {
    std::string_view category;
    std::string_view pattern;
    bool dot_all;
    RuleValidator validator;
    // The pattern consumes the character on each side of the number it
    // captures; the next search resumes right after the number, so the
    // character between two numbers in a list serves both of them.
    bool resumes_after_group;
};

inline constexpr std::size_t pii_rule_count = 12;
// The numeric rows, by index.
inline constexpr std::size_t aadhaar_rule = 6;
inline constexpr std::size_t card_rule = 7;
inline constexpr std::size_t phone_rule = 10;

[[nodiscard]] std::array<PiiRule, pii_rule_count> const& pii_rules();

[[nodiscard]] bool passes_validator(RuleValidator validator, std::string_view text);

} // namespace dovoz::pii
