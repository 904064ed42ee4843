/*
 * Hashes category, colon and text, from a stack buffer when they fit and as three pieces
 * otherwise, then writes the leading digest bytes as hexadecimal after a fixed prefix.
 */
#include "pii/fingerprint.h"

#include "platform/crypto.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace dovoz::pii {

Fingerprint fingerprint_of(std::string_view category, std::string_view text)
{
    // One piece hashes faster than three: most findings are short enough
    // to be put together first.
    std::array<char, 256> joined;
    std::array<std::uint8_t, 32> digest;
    // The 1 is the colon: "phone" leaves room for 250 bytes of text. Both branches hash the same
    // byte sequence, so length does not alter the scheme.
    if (category.size() + 1 + text.size() <= joined.size()) {
        std::memcpy(joined.data(), category.data(), category.size());
        joined[category.size()] = ':';
        std::memcpy(joined.data() + category.size() + 1, text.data(), text.size());
        digest = sha256_of({ std::string_view(joined.data(), category.size() + 1 + text.size()) });
    } else {
        digest = sha256_of({ category, ":", text });
    }
    static constexpr char hex[] = "0123456789abcdef";
    Fingerprint out { { 's', 'h', 'a', '2', '5', '6', '_' } };
    for (std::size_t i = 0; i < 6; ++i) {
        // High half first: 0xAB becomes "ab". The last round, i = 5, fills positions 17 and 18,
        // the end of the array.
        out.characters[7 + 2 * i] = hex[digest[i] >> 4];
        out.characters[8 + 2 * i] = hex[digest[i] & 0x0F];
    }
    return out;
}

} // namespace dovoz::pii
