#pragma once
// Character-level helpers for the guard protocol: UTF-8 decoding that never
// fails, Unicode White_Space, trimming and word counting. Any thread.

#include "platform/utf8_text.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

// Decodes the character that starts at offset (offset < text.size()). A byte
// that does not start a valid UTF-8 sequence decodes on its own to
// U+DC80 + (byte - 0x80), a lone surrogate no valid text can hold, so broken
// bytes stay distinct from each other and from every real character.
[[nodiscard]] DecodedChar decode_utf8_at(std::string_view text, std::size_t offset);

// All characters of text, broken bytes mapped as decode_utf8_at does.
[[nodiscard]] std::u32string decode_utf8_lossless(std::string_view text);

// UTF-8 of characters; the stand-ins for broken bytes come out as U+FFFD.
[[nodiscard]] std::string encode_utf8(std::u32string_view characters);

// The characters with the Unicode White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t code_point);

// text without Unicode white space at either end.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

// The number of non-empty pieces between runs of Unicode white space.
[[nodiscard]] std::size_t count_words(std::string_view text);

} // namespace dovoz
