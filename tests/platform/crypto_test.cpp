/*
 * Checks the digest, random id, comparison, hex and signature helpers against fixed answers and
 * near misses. The cases share no state, so their order is free. The signature case builds its raw
 * key and signature through hex_decode, so a decoding fault would surface there as well.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <set>

using namespace dovoz;

TEST(Crypto, sha256_hex_matches_known_digests)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, uuid_v4_has_version_and_variant_and_is_fresh)
{
    // Index 14 is the version digit; index 19 holds the variant, whose leading bits 10 leave only
    // 8, 9, a or b. The size test comes first to keep both reads in bounds.
    auto has_shape = [](std::string const& id) {
        if (id.size() != 36 || id[14] != '4' || std::string_view("89ab").find(id[19]) == std::string_view::npos)
            return false;
        for (std::size_t i = 0; i < id.size(); ++i) {
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            // A dash must stand at the four separators and nowhere else, and upper-case digits
            // fail.
            if (dash != (id[i] == '-') || (!dash && std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos))
                return false;
        }
        return true;
    };
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = uuid_v4();
        EXPECT_TRUE(has_shape(id)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a repeated id would leave fewer than 200 entries.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Crypto, constant_time_equals_compares_whole_contents)
{
    EXPECT_TRUE(constant_time_equals("abc", "abc"));
    EXPECT_FALSE(constant_time_equals("abc", "abd"));
    EXPECT_FALSE(constant_time_equals("abc", "abcd"));
    EXPECT_TRUE(constant_time_equals("", ""));
}

TEST(Crypto, hex_decode_takes_either_case_and_refuses_odd_or_foreign_text)
{
    // The length is spelled out because the expected bytes start with a NUL, where a plain C
    // string would end.
    EXPECT_EQ(hex_decode("00ff7A"), std::string("\x00\xff\x7a", 3));
    EXPECT_EQ(hex_decode(""), std::string());
    for (auto const* bad : { "0", "abc", "0g", " 00", "00 ", "+1", "\xc3\xa9" })
        EXPECT_EQ(hex_decode(bad), std::nullopt) << bad;
}

// RFC 8032, section 7.1, test 1: the empty message.
TEST(Crypto, ed25519_verify_accepts_the_rfc_8032_first_vector_and_nothing_near_it)
{
    auto key = *hex_decode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    auto signature = *hex_decode("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
                                 "39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(ed25519_verify(key, "", signature));

    // Works on a copy, so the good key and signature stay usable for the next check.
    auto flipped = [](std::string bytes, std::size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    EXPECT_FALSE(ed25519_verify(key, "x", signature));
    EXPECT_FALSE(ed25519_verify(key, "", flipped(signature, 0)));
    EXPECT_FALSE(ed25519_verify(key, "", flipped(signature, 63)));
    EXPECT_FALSE(ed25519_verify(flipped(key, 5), "", signature));
    // Wrong lengths and a key that is no curve point are refusals, not errors.
    EXPECT_FALSE(ed25519_verify(key.substr(0, 31), "", signature));
    EXPECT_FALSE(ed25519_verify(key + '\0', "", signature));
    EXPECT_FALSE(ed25519_verify(key, "", signature.substr(0, 63)));
    EXPECT_FALSE(ed25519_verify(std::string(32, '\xff'), "", signature));
    EXPECT_FALSE(ed25519_verify("", "", ""));
}
