/*
 * Pins down how broken UTF-8 is measured, replaced and reported. A table drives decode_utf8_step
 * and decode_utf8 over the same bytes: both give the length of a valid character, but on broken
 * input the step decoder gives the length of the ill-formed part and decode_utf8 gives 0. One
 * mixed string then goes through both replacement functions, which must differ only where a broken
 * part spans several bytes.
 */
#include "platform/utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dovoz;

TEST(Utf8Decoder, decodes_characters_and_measures_each_ill_formed_subpart)
{
    struct Case {
        std::string bytes;
        bool valid;
        std::size_t length;
        char32_t code_point;
    };
    std::vector<Case> const cases {
        { "A", true, 1, U'A' },
        { "\xC3\xA9z", true, 2, 0xE9 },
        { "\xE2\x82\xAC", true, 3, 0x20AC },
        { "\xF0\x9F\x98\x80", true, 4, 0x1F600 },
        { "\xF4\x8F\xBF\xBF", true, 4, 0x10FFFF },
        { "\x80", false, 1, 0 },              // a lone continuation byte
        { "\xC0\xAF", false, 1, 0 },          // overlong lead
        { "\xE0\x80\x80", false, 1, 0 },      // overlong three-byte form
        { "\xED\xA0\x80", false, 1, 0 },      // surrogate
        { "\xF4\x90\x80\x80", false, 1, 0 },  // past U+10FFFF
        { "\xF5\x80", false, 1, 0 },
        { "\xE2\x82", false, 2, 0 },          // cut short at the end
        { "\xF0\x9F\x98z", false, 3, 0 },     // cut short by a plain byte
        { "", false, 0, 0 },
    };
    for (auto const& c : cases) {
        auto step = decode_utf8_step(c.bytes);
        EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.bytes);
        if (c.valid) {
            EXPECT_EQ(step.code_point, c.code_point) << testing::PrintToString(c.bytes);
            EXPECT_EQ(decode_utf8(c.bytes).length, c.length);
        } else {
            EXPECT_EQ(decode_utf8(c.bytes).length, 0u);
        }
    }
}

TEST(Utf8Decoder, broken_bytes_are_replaced_one_by_one_or_one_per_subpart)
{
    std::string const text = "ok \xE2\x82 \xC3\xA9 \xF0\x9F\x98\x80\x80 end";
    std::string const fffd = "\xEF\xBF\xBD";
    // E2 82 is one cut-short character of two bytes, so it yields two replacement marks here and
    // one in the subpart form below; the lone 80 after the emoji yields one in both.
    EXPECT_EQ(replace_invalid_utf8(text), "ok " + fffd + fffd + " \xC3\xA9 \xF0\x9F\x98\x80" + fffd + " end");
    EXPECT_EQ(replace_invalid_utf8_subparts(text), "ok " + fffd + " \xC3\xA9 \xF0\x9F\x98\x80" + fffd + " end");
    EXPECT_TRUE(is_well_formed_utf8("\xC3\xA9\xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_well_formed_utf8(text));
}
