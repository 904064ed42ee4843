#pragma once
// Fingerprints of findings: "sha256_" and the first twelve hexadecimal
// digits of SHA-256 over category, ":" and the matched text. Pure; any thread.

#include <array>
#include <string_view>

namespace dovoz::pii {

// "sha256_" and twelve hexadecimal digits, kept without allocating.
struct Fingerprint {
    std::array<char, 19> characters;

    [[nodiscard]] std::string_view text() const { return { characters.data(), characters.size() }; }
};

[[nodiscard]] Fingerprint fingerprint_of(std::string_view category, std::string_view text);

} // namespace dovoz::pii
