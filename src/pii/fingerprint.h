#pragma once
// Fingerprints of findings: "sha256_" and the first twelve hexadecimal
// digits of SHA-256 over category, ":" and the matched text. One Fingerprinter
// serves one scan on one thread; any thread may make one.

#include "platform/result.h"

#include <array>
#include <string_view>

struct evp_md_ctx_st;

namespace dovoz::pii {

// "sha256_" and twelve hexadecimal digits, kept without allocating.
struct Fingerprint {
    std::array<char, 19> characters;

    [[nodiscard]] std::string_view text() const { return { characters.data(), characters.size() }; }
};

class Fingerprinter {
public:
    static Result<Fingerprinter> create();

    Fingerprinter(Fingerprinter&& other) noexcept;
    Fingerprinter& operator=(Fingerprinter&&) = delete;
    Fingerprinter(Fingerprinter const&) = delete;
    Fingerprinter& operator=(Fingerprinter const&) = delete;
    ~Fingerprinter();

    [[nodiscard]] Result<Fingerprint> fingerprint(std::string_view category, std::string_view text);

private:
    explicit Fingerprinter(evp_md_ctx_st* context) : m_context(context) { }
    evp_md_ctx_st* m_context;
};

} // namespace dovoz::pii
