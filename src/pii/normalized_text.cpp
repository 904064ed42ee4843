#include "pii/normalized_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace dovoz::pii {

namespace {

constexpr char32_t dropped = 0xFFFFFFFF;

// What a code point becomes in the copy: itself, another code point, or
// `dropped`.
char32_t normalized_code_point(char32_t code_point)
{
    switch (code_point) {
    case 0x00AD: // Soft hyphen.
    case 0x180E: // Mongolian vowel separator.
    case 0x200B: // Zero-width space, non-joiner, joiner.
    case 0x200C:
    case 0x200D:
    case 0x2060: // Word joiner.
    case 0xFEFF: // Byte-order mark used as a zero-width no-break space.
        return dropped;
    case 0x2212: // Minus sign.
        return U'-';
    case 0x3000: // Ideographic space.
        return U' ';
    default:
        break;
    }
    if (code_point >= 0x2010 && code_point <= 0x2015)
        return U'-';
    if (code_point >= 0xFF01 && code_point <= 0xFF5E)
        return code_point - 0xFEE0;
    return code_point;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed character at bytes (which starts with a
// byte that is not ASCII), or 0.
inline std::size_t well_formed_length(unsigned char const* bytes, std::size_t available)
{
    auto lead = bytes[0];
    if (lead >= 0xC2 && lead <= 0xDF)
        return available >= 2 && is_continuation(bytes[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (available < 3 || !is_continuation(bytes[1]) || !is_continuation(bytes[2]))
            return 0;
        // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
        return (lead == 0xE0 && bytes[1] < 0xA0) || (lead == 0xED && bytes[1] > 0x9F) ? 0 : 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (available < 4 || !is_continuation(bytes[1]) || !is_continuation(bytes[2]) || !is_continuation(bytes[3]))
            return 0;
        // No overlong forms (F0 80..8F) and nothing past U+10FFFF (F4 90..).
        return (lead == 0xF0 && bytes[1] < 0x90) || (lead == 0xF4 && bytes[1] > 0x8F) ? 0 : 4;
    }
    return 0;
}

// Whether a character with this lead byte may be one that normalisation
// changes: U+00AD, U+180E, U+2010 to U+2060, U+2212, U+3000, U+FEFF and
// U+FF01 to U+FF5E.
inline bool may_change(unsigned char lead)
{
    return lead == 0xC2 || lead == 0xE1 || lead == 0xE2 || lead == 0xE3 || lead == 0xEF;
}

} // namespace

DecodedChar decode_utf8(std::string_view bytes)
{
    auto const* b = reinterpret_cast<unsigned char const*>(bytes.data());
    auto size = bytes.size();
    if (size == 0)
        return { 0, 0 };
    unsigned char lead = b[0];
    if (lead < 0x80)
        return { lead, 1 };
    auto continuation_ok = [&](std::size_t count) {
        if (size < count + 1)
            return false;
        for (std::size_t i = 1; i <= count; ++i) {
            if (!is_continuation(b[i]))
                return false;
        }
        return true;
    };
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!continuation_ok(1))
            return { 0, 0 };
        return { static_cast<char32_t>(((lead & 0x1F) << 6) | (b[1] & 0x3F)), 2 };
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation_ok(2))
            return { 0, 0 };
        // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
        if ((lead == 0xE0 && b[1] < 0xA0) || (lead == 0xED && b[1] > 0x9F))
            return { 0, 0 };
        return { static_cast<char32_t>(((lead & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F)), 3 };
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation_ok(3))
            return { 0, 0 };
        // No overlong forms (F0 80..8F) and nothing past U+10FFFF (F4 90..).
        if ((lead == 0xF0 && b[1] < 0x90) || (lead == 0xF4 && b[1] > 0x8F))
            return { 0, 0 };
        return { static_cast<char32_t>(((lead & 0x07) << 18) | ((b[1] & 0x3F) << 12) | ((b[2] & 0x3F) << 6)
                     | (b[3] & 0x3F)),
            4 };
    }
    return { 0, 0 };
}

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text)
{
    while (!text.empty()) {
        auto decoded = decode_utf8(text);
        if (decoded.length == 0 || !is_unicode_white_space(decoded.code_point))
            break;
        text.remove_prefix(decoded.length);
    }
    while (!text.empty()) {
        auto start = text.size() - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        auto decoded = decode_utf8(text.substr(start));
        if (decoded.length == 0 || !is_unicode_white_space(decoded.code_point))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

Result<NormalizedText> NormalizedText::create(std::string_view input)
{
    NormalizedText result(input);
    auto const* bytes = reinterpret_cast<unsigned char const*>(input.data());
    auto const size = input.size();

    // One pass checks the encoding and, from the first change on, builds
    // the copy: unchanged stretches are copied whole, and each run of
    // changed characters gets one change record. Most texts change nowhere
    // and need no copy. ASCII goes 32 or 8 bytes at a time, other
    // characters one by one, and only those whose lead byte could start a
    // changed character are decoded.
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    auto ascii_word = [&](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        return word;
    };
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < size) {
        while (i + 32 <= size && ((ascii_word(i) | ascii_word(i + 8) | ascii_word(i + 16) | ascii_word(i + 24)) & high_bits) == 0)
            i += 32;
        while (i + 8 <= size && (ascii_word(i) & high_bits) == 0)
            i += 8;
        while (i < size && bytes[i] < 0x80)
            ++i;
        while (i < size && bytes[i] >= 0x80) {
            auto length = well_formed_length(bytes + i, size - i);
            if (length == 0)
                return Error("the text is not valid UTF-8");
            if (!may_change(bytes[i])) {
                i += length;
                continue;
            }
            auto first = decode_utf8(input.substr(i));
            if (normalized_code_point(first.code_point) == first.code_point) {
                i += length;
                continue;
            }

            if (result.m_identity) {
                result.m_identity = false;
                result.m_copy.reserve(size);
            }
            result.m_copy.append(input.substr(copied, i - copied));
            // Replaced characters of one width first, then dropped ones:
            // every replacement is a single ASCII character, so the record
            // maps each byte of the copy back by arithmetic.
            Change change { result.m_copy.size(), 0, i, 0, length };
            bool dropping = false;
            while (i < size) {
                auto character = decode_utf8(input.substr(i));
                if (character.length == 0)
                    return Error("the text is not valid UTF-8");
                auto replacement = normalized_code_point(character.code_point);
                if (replacement == character.code_point)
                    break;
                if (replacement == dropped) {
                    dropping = true;
                } else {
                    if (dropping || character.length != change.input_width)
                        break;
                    result.m_copy.push_back(static_cast<char>(replacement));
                }
                i += character.length;
            }
            change.normalized_end = result.m_copy.size();
            change.input_end = i;
            result.m_changes.push_back(change);
            copied = i;
        }
    }
    if (!result.m_identity)
        result.m_copy.append(input.substr(copied));
    return result;
}

NormalizedText::Change const* NormalizedText::last_change_at_or_before(std::size_t index) const
{
    auto it = std::upper_bound(m_changes.begin(), m_changes.end(), index,
        [](std::size_t value, Change const& change) { return value < change.normalized_begin; });
    if (it == m_changes.begin())
        return nullptr;
    return &*(it - 1);
}

std::size_t NormalizedText::input_start(std::size_t index) const
{
    auto copy = text();
    auto const* change = last_change_at_or_before(index);
    if (change && index < change->normalized_end)
        return change->input_begin + (index - change->normalized_begin) * change->input_width;
    // An unchanged character: walk back to its first byte in the copy and
    // shift by what the changes before it added or removed.
    std::size_t start = index;
    while (start > 0 && is_continuation(static_cast<unsigned char>(copy[start])))
        --start;
    if (!change)
        return start;
    return start - change->normalized_end + change->input_end;
}

std::size_t NormalizedText::input_end(std::size_t index) const
{
    auto copy = text();
    auto const* change = last_change_at_or_before(index);
    if (change && index < change->normalized_end)
        return change->input_begin + (index - change->normalized_begin + 1) * change->input_width;
    std::size_t end = index + 1;
    while (end < copy.size() && is_continuation(static_cast<unsigned char>(copy[end])))
        ++end;
    if (!change)
        return end;
    return end - change->normalized_end + change->input_end;
}

} // namespace dovoz::pii
