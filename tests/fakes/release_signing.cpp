/*
 * Signs with an Ed25519 key that is built anew from the same seed on each call, so the public key
 * and the signatures always belong together and threads share no state.
 */
#include "fakes/release_signing.h"

#include "platform/crypto.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace dovoz::testing {

namespace {

// Derived from a fixed phrase, so no key material sits in the tree.
std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> test_key()
{
    // SHA-256 gives 32 bytes, exactly the length of a raw Ed25519 private key; the digest comes as
    // 64 hexadecimal digits and is decoded first.
    auto seed = hex_decode(sha256_hex("vorsel dovoz updater test signing key")).value();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
            reinterpret_cast<unsigned char const*>(seed.data()), seed.size()),
        &EVP_PKEY_free);
    if (!key)
        throw std::runtime_error("cannot build the test signing key");
    return key;
}

} // namespace

std::string test_update_public_key_hex()
{
    auto key = test_key();
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
        throw std::runtime_error("cannot read the test public key");
    return hex_encode(raw);
}

std::string sign_with_test_key(std::string_view message)
{
    auto key = test_key();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // No digest is named, because Ed25519 does its own hashing and OpenSSL refuses one here. It
    // also signs only in one call, with no update steps.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
               reinterpret_cast<unsigned char const*>(message.data()), message.size())
            != 1)
        throw std::runtime_error("cannot sign with the test key");
    return hex_encode(signature);
}

// Call it last: a later change to a field that the signing message covers makes the signature
// stale.
void sign_entry(UpdateChannelEntry& entry) { entry.signature = sign_with_test_key(canonical_update_signing_message(entry)); }

} // namespace dovoz::testing
