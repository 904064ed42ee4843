#pragma once
// Text helpers the vaults share: trimming Unicode white space, the last
// characters of a value, and UTF-8 validity. Pure; any thread.

#include <cstddef>
#include <string_view>

namespace dovoz::vault_text {

// Decodes the character starting at text[i]; returns its length in bytes, or
// 0 when the bytes there are not well-formed UTF-8.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& code_point);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Without leading and trailing characters of the Unicode White_Space property.
[[nodiscard]] std::string_view trim(std::string_view text);

// The last count characters (whole UTF-8 sequences) of text.
[[nodiscard]] std::string_view last_characters(std::string_view text, std::size_t count);

} // namespace dovoz::vault_text
