#include "platform/unicode_text.h"

namespace dovoz {

namespace {

constexpr char32_t broken_byte_base = 0xDC00;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

} // namespace

DecodedChar decode_utf8_at(std::string_view text, std::size_t offset)
{
    auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto lead = byte_at(offset);
    auto broken = DecodedChar { broken_byte_base + lead, 1 };
    if (lead < 0x80)
        return { lead, 1 };

    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        minimum = 0x10000;
    } else {
        return broken;
    }
    if (offset + length > text.size())
        return broken;
    for (std::size_t i = 1; i < length; ++i) {
        auto next = byte_at(offset + i);
        if (!is_continuation(next))
            return broken;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (code_point < minimum || (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF)
        return broken;
    return { code_point, length };
}

std::u32string decode_utf8_lossless(std::string_view text)
{
    std::u32string characters;
    characters.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        auto decoded = decode_utf8_at(text, offset);
        characters.push_back(decoded.code_point);
        offset += decoded.length;
    }
    return characters;
}

std::string encode_utf8(std::u32string_view characters)
{
    std::string out;
    out.reserve(characters.size());
    for (auto code_point : characters) {
        if (code_point >= 0xD800 && code_point <= 0xDFFF)
            code_point = 0xFFFD;
        if (code_point < 0x80) {
            out.push_back(static_cast<char>(code_point));
        } else if (code_point < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
            out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        } else if (code_point < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        }
    }
    return out;
}

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text)
{
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        auto decoded = decode_utf8_at(text, offset);
        if (!is_unicode_white_space(decoded.code_point)) {
            if (begin == text.size())
                begin = offset;
            end = offset + decoded.length;
        }
        offset += decoded.length;
    }
    if (begin == text.size())
        return text.substr(text.size());
    return text.substr(begin, end - begin);
}

std::size_t count_words(std::string_view text)
{
    std::size_t words = 0;
    bool in_word = false;
    for (std::size_t offset = 0; offset < text.size();) {
        auto decoded = decode_utf8_at(text, offset);
        bool space = is_unicode_white_space(decoded.code_point);
        if (!space && !in_word)
            ++words;
        in_word = !space;
        offset += decoded.length;
    }
    return words;
}

} // namespace dovoz
