#pragma once
// The one UTF-8 decoder, and small helpers built on it: validity, counting
// and cutting by characters (Unicode scalar values), and the two ways of
// replacing broken bytes. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dovoz {

// One decoding step at the start of some bytes.
struct Utf8Step {
    // The character, when valid.
    char32_t code_point { 0 };
    // Valid: the character's length. Otherwise the maximal ill-formed subpart
    // (at least one byte; none for empty input): the bytes a decoder that
    // follows the Unicode recommendation replaces by one U+FFFD.
    std::size_t length { 0 };
    bool valid { false };
};

// Decodes the character that starts bytes. Overlong forms, surrogates and
// values past U+10FFFF are ill-formed. Inline: the scanner's hot loops call it.
[[nodiscard]] inline Utf8Step decode_utf8_step(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    auto lead = at(0);
    if (lead < 0x80)
        return { lead, 1, true };
    std::size_t length = 0;
    char32_t value = 0;
    // The range of the first continuation byte; it alone rules out overlong
    // forms, surrogates and values past U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return { 0, 1, false };
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size())
            return { 0, i, false };
        auto next = at(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return { 0, i, false };
        value = (value << 6) | (next & 0x3F);
    }
    return { value, length, true };
}

// One decoded character and the number of bytes it took.
struct DecodedChar {
    char32_t code_point;
    std::size_t length;
};

// The character that starts bytes; length 0 when they do not start with a
// well-formed sequence (or are empty).
[[nodiscard]] inline DecodedChar decode_utf8(std::string_view bytes)
{
    auto step = decode_utf8_step(bytes);
    return step.valid ? DecodedChar { step.code_point, step.length } : DecodedChar { 0, 0 };
}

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

// text with each maximal ill-formed subpart replaced by one U+FFFD, as
// browsers decode a response body.
[[nodiscard]] std::string replace_invalid_utf8_subparts(std::string_view text);

} // namespace dovoz
