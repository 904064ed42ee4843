/*
 * Turns UTF-8 into code points and back, and builds trimming and word counting on the same
 * decoder. The loops ask decode_utf8_at for the character at an offset, then advance by the length
 * it reports. A broken byte comes back as one character of length 1, so malformed text is walked
 * through without stopping the loop.
 */
#include "platform/unicode_text.h"

namespace dovoz {

namespace {

constexpr char32_t broken_byte_base = 0xDC00;

} // namespace

DecodedChar decode_utf8_at(std::string_view text, std::size_t offset)
{
    auto step = decode_utf8_step(text.substr(offset));
    // Byte 0xFF becomes 0xDC00 + 0xFF = U+DCFF. Without the cast a signed char would be negative
    // and land below the base.
    if (!step.valid)
        return { broken_byte_base + static_cast<unsigned char>(text[offset]), 1 };
    return { step.code_point, step.length };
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
        // Must come before the size tests: a surrogate is below 0x10000 and would otherwise be
        // written as three bytes that are not valid UTF-8.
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
    // While begin equals text.size(), no character has been kept. In " a b " begin settles at 1
    // and end moves to 2, then 4, so inner white space stays.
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
        // A broken byte 0x85 arrives as U+DC85, not U+0085, so it counts as part of a word.
        bool space = is_unicode_white_space(decoded.code_point);
        if (!space && !in_word)
            ++words;
        in_word = !space;
        offset += decoded.length;
    }
    return words;
}

} // namespace dovoz
