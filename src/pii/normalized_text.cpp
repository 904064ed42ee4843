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

} // namespace

Result<NormalizedText> NormalizedText::create(std::string_view input)
{
    NormalizedText result(input);
    auto const* bytes = reinterpret_cast<unsigned char const*>(input.data());
    auto size = input.size();

    // First pass: check the encoding and find out whether anything changes.
    // Most texts need no copy at all, and ASCII goes eight bytes at a time.
    bool changes = false;
    std::size_t first_change = size;
    for (std::size_t i = 0; i < size;) {
        if (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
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
        if (!changes && normalized_code_point(decoded.code_point) != decoded.code_point) {
            changes = true;
            first_change = i;
        }
        i += decoded.length;
    }
    if (!changes)
        return result;

    result.m_identity = false;
    result.m_copy.reserve(size);
    result.m_copy.append(input.substr(0, first_change));
    for (std::size_t i = first_change; i < size;) {
        if (bytes[i] < 0x80) {
            result.m_copy.push_back(static_cast<char>(bytes[i]));
            ++i;
            continue;
        }
        auto decoded = decode_utf8(input.substr(i));
        auto replacement = normalized_code_point(decoded.code_point);
        if (replacement == decoded.code_point) {
            result.m_copy.append(input.substr(i, decoded.length));
        } else {
            auto begin = result.m_copy.size();
            // Every replacement is a single ASCII character.
            if (replacement != dropped)
                result.m_copy.push_back(static_cast<char>(replacement));
            result.m_changes.push_back({ begin, result.m_copy.size(), i, i + decoded.length });
        }
        i += decoded.length;
    }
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
        return change->input_begin;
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
        return change->input_end;
    std::size_t end = index + 1;
    while (end < copy.size() && is_continuation(static_cast<unsigned char>(copy[end])))
        ++end;
    if (!change)
        return end;
    return end - change->normalized_end + change->input_end;
}

} // namespace dovoz::pii
