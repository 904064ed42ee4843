/*
 * Works on UTF-8 text without copying it: the views that trim and last_characters return point
 * into the caller's bytes and last only as long as those do. trim and is_valid_utf8 rest on
 * decode_at, while last_characters only looks for continuation bytes and does not check the text.
 */
#include "vault/vault_text.h"

namespace dovoz::vault_text {

// Needs i < text.size(). For the bytes E2 80 A2 the lead leaves 2, then (2 << 6) | 0 = 0x80, then
// (0x80 << 6) | 0x22 = 0x2022, length 3. code_point may have been written even when the result is
// 0.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& code_point)
{
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2;
        code_point = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        code_point = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        code_point = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80)
            return 0;
        code_point = (code_point << 6) | (next & 0x3f);
    }
    // Indexed by length. C0 80 would decode to 0, below 0x80, and is refused as an overlong form;
    // surrogates and values past 0x10ffff are refused too.
    static constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (code_point < smallest[length] || code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff))
        return 0;
    return length;
}

bool is_valid_utf8(std::string_view text)
{
    char32_t code_point;
    for (std::size_t i = 0; i < text.size();) {
        auto length = decode_at(text, i, code_point);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

static bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f
        || c == 0x3000;
}

std::string_view trim(std::string_view text)
{
    char32_t code_point;
    std::size_t start = 0;
    while (start < text.size()) {
        auto length = decode_at(text, start, code_point);
        if (length == 0 || !is_white_space(code_point))
            break;
        start += length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last character.
        auto begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xc0) == 0x80)
            --begin;
        auto length = decode_at(text, begin, code_point);
        // For "a" followed by a stray 0x80, begin lands on "a" with length 1 against 2 bytes, so
        // trimming stops there.
        if (length != end - begin || !is_white_space(code_point))
            break;
        end = begin;
    }
    return text.substr(start, end - start);
}

std::string_view last_characters(std::string_view text, std::size_t count)
{
    // A count beyond the number of characters returns the whole text.
    auto begin = text.size();
    for (std::size_t taken = 0; taken < count && begin > 0; ++taken) {
        --begin;
        while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xc0) == 0x80)
            --begin;
    }
    return text.substr(begin);
}

} // namespace dovoz::vault_text
