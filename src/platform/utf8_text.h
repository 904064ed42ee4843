#pragma once
// Small UTF-8 text helpers: validity, counting and cutting by characters
// (Unicode scalar values). Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace dovoz {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates).
[[nodiscard]] bool is_well_formed_utf8(std::string_view text);

// Number of characters in valid UTF-8 text.
[[nodiscard]] std::size_t utf8_length(std::string_view text);

// The first count characters of valid UTF-8 text, never splitting one.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t count);

// The last count characters of valid UTF-8 text, never splitting one.
[[nodiscard]] std::string_view utf8_suffix(std::string_view text, std::size_t count);

// text with every byte that does not belong to well-formed UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view text);

} // namespace dovoz
