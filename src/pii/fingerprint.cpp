#include "pii/fingerprint.h"

#include <openssl/evp.h>

#include <array>
#include <utility>

namespace dovoz::pii {

namespace {

// Fetched once: looking the digest up by name on every call costs more than
// hashing a short finding.
EVP_MD const* sha256()
{
    static EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return digest;
}

} // namespace

Result<Fingerprinter> Fingerprinter::create()
{
    if (!sha256())
        return Error("SHA-256 is not available");
    auto* context = EVP_MD_CTX_new();
    if (!context)
        return Error("out of memory for hashing");
    return Fingerprinter(context);
}

Fingerprinter::Fingerprinter(Fingerprinter&& other) noexcept : m_context(std::exchange(other.m_context, nullptr)) { }

Fingerprinter::~Fingerprinter() { EVP_MD_CTX_free(m_context); }

Result<Fingerprint> Fingerprinter::fingerprint(std::string_view category, std::string_view text)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    bool ok = EVP_DigestInit_ex2(m_context, sha256(), nullptr) == 1
        && EVP_DigestUpdate(m_context, category.data(), category.size()) == 1
        && EVP_DigestUpdate(m_context, ":", 1) == 1 && EVP_DigestUpdate(m_context, text.data(), text.size()) == 1
        && EVP_DigestFinal_ex(m_context, digest.data(), &length) == 1;
    if (!ok || length < 6)
        return Error("SHA-256 computation failed");
    static constexpr char hex[] = "0123456789abcdef";
    Fingerprint out { { 's', 'h', 'a', '2', '5', '6', '_' } };
    for (std::size_t i = 0; i < 6; ++i) {
        out.characters[7 + 2 * i] = hex[digest[i] >> 4];
        out.characters[8 + 2 * i] = hex[digest[i] & 0x0F];
    }
    return out;
}

} // namespace dovoz::pii
