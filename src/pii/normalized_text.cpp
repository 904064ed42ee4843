#include "pii/normalized_text.h"

#include <algorithm>
#include <bit>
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
    // and need no copy; ASCII goes 32 bytes at a time.
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < size) {
        if (i + 32 <= size) {
            std::uint64_t words[4];
            std::memcpy(words, bytes + i, sizeof words);
            if (((words[0] | words[1] | words[2] | words[3]) & high_bits) == 0) {
                i += 32;
                continue;
            }
        }
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            // Little-endian: the lowest set high bit marks the first byte
            // that is not ASCII.
            if (auto high = word & high_bits; std::endian::native == std::endian::little && high != 0) {
                i += static_cast<std::size_t>(std::countr_zero(high)) / 8;
            } else if (high == 0) {
                i += 8;
                continue;
            }
        }
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        auto decoded = decode_utf8(input.substr(i));
        if (decoded.length == 0)
            return Error("the text is not valid UTF-8");
        if (normalized_code_point(decoded.code_point) == decoded.code_point) {
            i += decoded.length;
            continue;
        }

        if (result.m_identity) {
            result.m_identity = false;
            result.m_copy.reserve(size);
        }
        result.m_copy.append(input.substr(copied, i - copied));
        // Replaced characters of one width first, then dropped ones: every
        // replacement is a single ASCII character, so the record maps each
        // byte of the copy back by arithmetic.
        Change change { result.m_copy.size(), 0, i, 0, decoded.length };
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
