/*
 * Checks base64url in both directions: known pairs and all byte values must survive the round
 * trip, and the decoder must refuse any text the encoder would not produce.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dovoz;

TEST(Base64url, encodes_the_rfc_vectors_without_padding_and_reads_them_back)
{
    // RFC 4648, section 10, in the URL alphabet and without '='.
    struct Case {
        std::string bytes;
        std::string text;
    };
    // 32 bytes of 0xff are 256 bits: 42 characters carry 252 of them as "_", and the last four,
    // filled up with two zero bits, give 111100, which is 60 or "8".
    for (auto const& [bytes, text] : std::vector<Case> {
             { "", "" },
             { "f", "Zg" },
             { "fo", "Zm8" },
             { "foo", "Zm9v" },
             { "foob", "Zm9vYg" },
             { "fooba", "Zm9vYmE" },
             { "foobar", "Zm9vYmFy" },
             { "\xfb\xff\xbf", "-_-_" },
             { std::string(32, '\xff'), "__________________________________________8" },
             { std::string(32, '\0'), std::string(43, 'A') },
         }) {
        EXPECT_EQ(base64url_encode(bytes), text) << text;
        EXPECT_EQ(base64url_decode(text), bytes) << text;
    }
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte)
        every_byte += static_cast<char>(byte);
    EXPECT_EQ(base64url_decode(base64url_encode(every_byte)), every_byte);
}

// Refusing stray bits leaves one accepted text per byte string; otherwise "Zg" and "Zh" would both
// read as "f".
TEST(Base64url, refuses_padding_other_alphabets_lone_characters_and_stray_bits)
{
    for (auto const* text : {
             "Zg==", // padding
             "Zm9v+/", // the standard alphabet
             "Zm9 v",
             "Z", // a lone last character
             "Zm9vY",
             "Zh", // "f" with a stray low bit
             "Zm9", // "fo" ends in Zm8
         }) {
        EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
    }
    // The explicit length keeps the zero byte inside the text; a plain C string would end at it.
    EXPECT_EQ(base64url_decode(std::string("Zm\0v", 4)), std::nullopt);
}
