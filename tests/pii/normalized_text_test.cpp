/*
 * Checks the UTF-8 normalization that makes a folded copy of a text and keeps, for each byte of
 * the copy, the input range it came from. Each test passes text to create, which gives an error
 * for malformed input, then reads the copy through text and the ranges through input_start and
 * input_end. The last test covers the separate white-space trimming, which works on plain strings.
 */
#include "pii/normalized_text.h"

#include <gtest/gtest.h>

using namespace dovoz;
using dovoz::pii::NormalizedText;

TEST(PiiNormalizedText, folds_look_alikes_and_drops_invisible_characters)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // The sixth row holds characters that must survive: U+FF00 and U+FF5F sit just outside the
    // folded run U+FF01 to U+FF5E, and U+2016 just after the dashes.
    Case const cases[] = {
        { "plain ascii", "plain ascii" },
        { "a\u00adb\u180ec\u200bd\u200ce\u200df\u2060g\ufeffh", "abcdefgh" },
        { "\u2010\u2011\u2012\u2013\u2014\u2015\u2212", "-------" },
        { "a\u3000b", "a b" },
        { "\uff01\uff21\uff41\uff10\uff5e", "!Aa0~" },
        { "\uff00\uff5f\u2016\u2009\u00a0é€😀", "\uff00\uff5f\u2016\u2009\u00a0é€😀" },
        { "\u200b\u200b", "" },
    };
    for (auto const& c : cases) {
        auto normalized = NormalizedText::create(c.input);
        ASSERT_TRUE(normalized.is_ok()) << c.input;
        EXPECT_EQ(normalized.value().text(), c.expected) << c.input;
    }
}

TEST(PiiNormalizedText, maps_each_byte_to_the_input_character_that_produced_it)
{
    // Byte offsets into the input, with end exclusive. Fullwidth A at { 5, 8 } shrinks from three
    // bytes to one.
    struct Span {
        std::size_t start;
        std::size_t end;
    };
    struct Case {
        std::string input;
        std::string copy;
        std::vector<Span> spans; // One per byte of the copy.
    };
    Case const cases[] = {
        // é (2 bytes), a dropped zero-width space (3), fullwidth A (3), x, € (3).
        { "é\u200b\uff21x€", "éAx€", { { 0, 2 }, { 0, 2 }, { 5, 8 }, { 8, 9 }, { 9, 12 }, { 9, 12 }, { 9, 12 } } },
        // Runs: two fullwidth digits and a dropped character, an en dash
        // after it, then two soft hyphens and a fullwidth A after x.
        { "\uff14\uff11\u200b\u2013x\u00ad\u00ad\uff21", "41-xA",
            { { 0, 3 }, { 3, 6 }, { 9, 12 }, { 12, 13 }, { 17, 20 } } },
        // Dropped characters first, and a replaced one last.
        { "\ufeff\u00adab\u3000", "ab ", { { 5, 6 }, { 6, 7 }, { 7, 10 } } },
    };
    for (auto const& c : cases) {
        auto normalized = NormalizedText::create(c.input).release_value();
        ASSERT_EQ(normalized.text(), c.copy) << c.input;
        // Stops before the loop if the lengths differ, since i indexes both the copy and spans.
        ASSERT_EQ(normalized.text().size(), c.spans.size()) << c.input;
        for (std::size_t i = 0; i < c.spans.size(); ++i) {
            EXPECT_EQ(normalized.input_start(i), c.spans[i].start) << c.input << " byte " << i;
            EXPECT_EQ(normalized.input_end(i), c.spans[i].end) << c.input << " byte " << i;
        }
    }
}

TEST(PiiNormalizedText, maps_an_unchanged_multibyte_text_onto_itself)
{
    std::string input = "€uro 😀";
    auto normalized = NormalizedText::create(input).release_value();
    EXPECT_EQ(normalized.text(), input);
    // Bytes inside a character map to its whole range: byte 1 lies in € (0 to 3), byte 9 in the
    // emoji (7 to 11).
    EXPECT_EQ(normalized.input_start(1), 0u);
    EXPECT_EQ(normalized.input_end(1), 3u);
    EXPECT_EQ(normalized.input_start(3), 3u);
    EXPECT_EQ(normalized.input_end(9), 11u);
}

TEST(PiiNormalizedText, refuses_text_that_is_not_utf8)
{
    // In order: a lone continuation byte, an overlong form, a surrogate, a value above U+10FFFF, a
    // truncated sequence, a five-byte form and an invalid byte.
    for (std::string bad : { "\x80", "a\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "ok\xF8\x88\x80\x80\x80",
             "\xFF" }) {
        auto normalized = NormalizedText::create(bad);
        ASSERT_TRUE(normalized.is_error());
        EXPECT_EQ(normalized.error_text(), "the text is not valid UTF-8");
    }
}

TEST(PiiNormalizedText, trims_unicode_white_space_at_both_ends_only)
{
    EXPECT_EQ(pii::trim_unicode_white_space("\u00a0\t a b\u2028\u3000\u205f"), "a b");
    EXPECT_EQ(pii::trim_unicode_white_space("\u200b a"), "\u200b a"); // Zero-width space is not white space.
    EXPECT_EQ(pii::trim_unicode_white_space(" \n "), "");
}
