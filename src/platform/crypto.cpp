/*
 * Wraps OpenSSL for SHA-256, Ed25519 checks, random bytes and the wiping of secrets, and converts
 * to and from hexadecimal by hand. Bytes in memory are hashed on a stack context by sha256_of,
 * while a descriptor is read in chunks into an EVP context; both hexadecimal digests are spelled
 * by hex_encode. uuid_v4 formats the output of random_bytes. The functions keep no state between
 * calls beyond what OpenSSL holds itself.
 */
#include "platform/crypto.h"

#include "platform/hex_digit.h"

// The low-level SHA-256 calls are deprecated in OpenSSL 3 but still the only
// ones that hash a short text without allocating a context.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace dovoz {

std::string hex_encode(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Where char is signed, a byte from 0x80 up would be negative and index before the start
        // of digits; the cast keeps both halves within 0 to 15.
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
    // Refusing odd lengths first keeps text[i + 1] in range below. Empty text passes and decodes
    // to an empty string, not nullopt.
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hex_digit_value(text[i]);
        int low = hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "4f" this is (4 << 4) | 15 = 79, the byte 'O'.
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
    // Every refusal after the size check leaves through this lambda, so the error queue is cleared
    // in one place. A wrong size returns earlier, before OpenSSL is called.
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
        // Only 1 means a valid signature; errors can be negative, which a plain truth test would
        // accept.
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

// The parts run together with no separator: { "ab", "c" } and { "a", "bc" } give the same digest.
// Callers that must tell them apart put a delimiter or length among the parts.
std::array<std::uint8_t, 32> sha256_of(std::initializer_list<std::string_view> parts)
{
    SHA256_CTX context;
    SHA256_Init(&context);
    for (auto part : parts)
        SHA256_Update(&context, part.data(), part.size());
    std::array<std::uint8_t, 32> digest;
    SHA256_Final(digest.data(), &context);
    return digest;
}

std::string sha256_hex(std::string_view text)
{
    auto digest = sha256_of({ text });
    return hex_encode(std::string_view(reinterpret_cast<char const*>(digest.data()), digest.size()));
}

// Reads from the descriptor's current offset, not from the start of the file, and leaves fd open
// for the caller to close.
Result<std::string> sha256_hex_of_stream(int fd)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex2(context.get(), EVP_sha256(), nullptr) != 1)
        return Error("SHA-256 is unavailable");
    // The kernel copies into a page-aligned buffer much faster than into
    // one a few bytes past a page boundary, which is where a large malloc
    // block starts.
    constexpr std::size_t buffer_size = 1 << 20;
    // aligned_alloc wants a size that is a multiple of the alignment: with 4096-byte pages the
    // buffer is 256 of them. Its memory is released with free, hence the deleter.
    auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
        static_cast<unsigned char*>(std::aligned_alloc(page, buffer_size)), &std::free);
    if (!buffer)
        return Error("out of memory for hashing");
    for (;;) {
        auto n = ::read(fd, buffer.get(), buffer_size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error(std::strerror(errno));
        }
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(n)) != 1)
            return Error("SHA-256 computation failed");
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        return Error("SHA-256 computation failed");
    return hex_encode(std::string_view(reinterpret_cast<char const*>(digest.data()), length));
}

Result<std::vector<std::uint8_t>> random_bytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    // A count of 0 skips the generator and gives an empty vector.
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        return Error("Secure random source unavailable");
    return bytes;
}

std::string uuid_v4()
{
    auto bytes = random_bytes(16);
    // The return type has no room for an error, so a failed random source throws; an identifier is
    // never built from unfilled bytes.
    if (bytes.is_error())
        throw std::runtime_error(bytes.error_text());
    auto& b = bytes.value();
    // The high half of byte 6 holds the version, 4: 0xab becomes 0x0b | 0x40 = 0x4b.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 become 10, the RFC variant: 0xff turns into 0xbf, so this group
    // starts with 8, 9, a or b.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    auto hex = hex_encode(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-"
        + hex.substr(20, 12);
}

bool constant_time_equals(std::string_view a, std::string_view b)
{
    // CRYPTO_memcmp takes a single length, so the sizes must match first. Only the contents are
    // compared in constant time; the lengths count as public.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void secure_clear(std::string& secret)
{
    // Wiping must come before clear: clear sets the size to 0, so nothing would be left to cover,
    // and does not itself overwrite the old bytes.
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
