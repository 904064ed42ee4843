#include "platform/utf8_text.h"

#include <cstdint>

namespace dovoz {

namespace {

// Decodes one character at text[index]; returns its length in bytes, or 0
// when the bytes there are not a well-formed character.
std::size_t decode_one(std::string_view text, std::size_t index, char32_t& out)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(index);
    std::size_t length;
    char32_t value;
    if (lead < 0x80) {
        out = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (index + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        auto next = byte(index + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
        return 0;
    if (value >= 0xD800 && value <= 0xDFFF)
        return 0;
    out = value;
    return length;
}

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

} // namespace

bool is_well_formed_utf8(std::string_view text)
{
    std::size_t index = 0;
    while (index < text.size()) {
        char32_t ignored;
        auto length = decode_one(text, index, ignored);
        if (length == 0)
            return false;
        index += length;
    }
    return true;
}

std::size_t utf8_length(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text)
        count += !is_continuation(c);
    return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count)
{
    std::size_t index = 0;
    std::size_t seen = 0;
    while (index < text.size()) {
        if (!is_continuation(text[index])) {
            if (seen == count)
                return text.substr(0, index);
            ++seen;
        }
        ++index;
    }
    return text;
}

std::string_view utf8_suffix(std::string_view text, std::size_t count)
{
    auto begin = text.size();
    for (std::size_t taken = 0; taken < count && begin > 0; ++taken) {
        --begin;
        while (begin > 0 && is_continuation(text[begin]))
            --begin;
    }
    return text.substr(begin);
}

std::string replace_invalid_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        char32_t ignored;
        auto length = decode_one(text, index, ignored);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++index;
        } else {
            out.append(text.substr(index, length));
            index += length;
        }
    }
    return out;
}

} // namespace dovoz
