#pragma once
// Seeded random texts for the scanner's tests: findings of every rule and
// their near misses, glued by separators, with Unicode look-alikes,
// invisible characters and other scripts mixed in. The same seed always
// gives the same text. Any thread.

#include <cstdint>
#include <string>

namespace dovoz::test_support {

// About fragment_count pieces; the text is always valid UTF-8.
[[nodiscard]] std::string generate_pii_text(std::uint64_t seed, int fragment_count);

// Digits with a valid Luhn or Verhoeff check digit appended.
[[nodiscard]] std::string with_luhn_check_digit(std::string digits);
[[nodiscard]] std::string with_verhoeff_check_digit(std::string digits);

} // namespace dovoz::test_support
