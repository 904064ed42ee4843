#include "platform/crypto.h"

#include "platform/hex_digit.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace dovoz {

std::string hex_encode(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[byte >> 4];
        out[2 * i + 1] = digits[byte & 0x0f];
    }
    return out;
}

std::string hex_encode(std::vector<std::uint8_t> const& bytes)
{
    return hex_encode(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

std::optional<std::string> hex_decode(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hex_digit_value(text[i]);
        int low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>((high << 4) | low);
    }
    return out;
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature)
{
    constexpr std::size_t key_bytes = 32;
    constexpr std::size_t signature_bytes = 64;
    if (public_key.size() != key_bytes || signature.size() != signature_bytes)
        return false;
    auto verify = [&] {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                reinterpret_cast<unsigned char const*>(public_key.data()), public_key.size()),
            &EVP_PKEY_free);
        if (!key)
            return false;
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // Ed25519 hashes internally, so no digest is named.
        if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
            return false;
        return EVP_DigestVerify(context.get(), reinterpret_cast<unsigned char const*>(signature.data()),
                   signature.size(), reinterpret_cast<unsigned char const*>(message.data()), message.size())
            == 1;
    };
    bool valid = verify();
    // A refused key or signature leaves entries on this thread's error
    // queue, where a later TLS handshake on the same thread would find them.
    if (!valid)
        ERR_clear_error();
    return valid;
}

// Fetched once: OpenSSL 3 otherwise looks the algorithm up on every call,
// which costs about as much as hashing a short text.
static EVP_MD const* sha256_method()
{
    static EVP_MD const* const method = [] {
        EVP_MD const* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return method;
}

std::string sha256_hex(std::string_view text)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    // EVP_Digest only fails on allocation failure, which we treat like any other.
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, sha256_method(), nullptr) != 1)
        throw std::runtime_error("SHA-256 computation failed");
    return hex_encode(std::string_view(reinterpret_cast<char const*>(digest.data()), length));
}

Result<std::vector<std::uint8_t>> random_bytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        return Error("Secure random source unavailable");
    return bytes;
}

std::string uuid_v4()
{
    auto bytes = random_bytes(16);
    if (bytes.is_error())
        throw std::runtime_error(bytes.error_text());
    auto& b = bytes.value();
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    auto hex = hex_encode(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-"
        + hex.substr(20, 12);
}

bool constant_time_equals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void secure_clear(std::string& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

void secure_clear(std::vector<std::uint8_t>& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace dovoz
