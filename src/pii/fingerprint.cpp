#include "pii/fingerprint.h"

#include "platform/crypto.h"

namespace dovoz::pii {

Fingerprint fingerprint_of(std::string_view category, std::string_view text)
{
    auto digest = sha256_of({ category, ":", text });
    static constexpr char hex[] = "0123456789abcdef";
    Fingerprint out { { 's', 'h', 'a', '2', '5', '6', '_' } };
    for (std::size_t i = 0; i < 6; ++i) {
        out.characters[7 + 2 * i] = hex[digest[i] >> 4];
        out.characters[8 + 2 * i] = hex[digest[i] & 0x0F];
    }
    return out;
}

} // namespace dovoz::pii
