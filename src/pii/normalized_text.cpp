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

// Whether a character with this lead byte can be one that normalisation
// changes (U+00AD, U+180E, U+2010 to U+2060, U+2212, U+3000, U+FEFF, U+FF01
// to U+FF5E): most other characters are settled without a lookup.
bool may_change(unsigned char lead)
{
    return lead == 0xC2 || lead == 0xE1 || lead == 0xE2 || lead == 0xE3 || lead == 0xEF;
}

} // namespace

Result<NormalizedText> NormalizedText::create(std::string_view input)
{
    NormalizedText result(input);
    auto const* bytes = reinterpret_cast<unsigned char const*>(input.data());
    auto const size = input.size();

    // One pass checks the encoding and, from the first change on, builds
    // the copy: unchanged stretches are copied whole, and each run of
    // changed characters gets one change record. Most texts change nowhere
    // and need no copy. ASCII goes 32 or 8 bytes at a time, other
    // characters one by one.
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
        for (; i + 8 <= size; i += 8) {
            if (auto high = ascii_word(i) & high_bits; high != 0) {
                // Little-endian, the lowest high bit is that of the first
                // byte that is not ASCII.
                if constexpr (std::endian::native == std::endian::little)
                    i += static_cast<std::size_t>(std::countr_zero(high)) / 8;
                break;
            }
        }
        while (i < size && bytes[i] < 0x80)
            ++i;
        while (i < size && bytes[i] >= 0x80) {
            auto first = decode_utf8(input.substr(i));
            if (first.length == 0)
                return Error("the text is not valid UTF-8");
            auto length = first.length;
            if (!may_change(bytes[i]) || normalized_code_point(first.code_point) == first.code_point) {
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
