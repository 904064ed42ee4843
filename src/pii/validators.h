#pragma once
// The checks that decide whether a pattern match of the scanner is a real
// finding: checksums (Luhn, Verhoeff) and the shapes of Indian identifiers.
// Pure functions of their arguments; any thread.

#include <string>
#include <string_view>

namespace dovoz {

// True when every character of text is the same character; true for "".
[[nodiscard]] bool is_uniform_digits(std::string_view text);

// The Verhoeff check over the ASCII digits among the first twelve bytes of
// digits, rightmost digit at position 0. No digits at all passes.
[[nodiscard]] bool verhoeff_valid(std::string_view digits);

// The Luhn check over the ASCII digits of digits (other bytes are skipped).
[[nodiscard]] bool luhn_valid(std::string_view digits);

// The ASCII digits 0 to 9 of text, in order. Other decimal digits do not count.
[[nodiscard]] std::string ascii_digits(std::string_view text);

// Validators of the scanner's rules, each on the matched text.
[[nodiscard]] bool pan_valid(std::string_view text);
[[nodiscard]] bool aadhaar_valid(std::string_view text);
[[nodiscard]] bool card_valid(std::string_view text);
[[nodiscard]] bool upi_handle_valid(std::string_view text);
[[nodiscard]] bool indian_phone_valid(std::string_view text);

} // namespace dovoz
