#include "platform/line_splitter.h"

#include <gtest/gtest.h>

using namespace dovoz;

namespace {

std::vector<std::string> feed_all(LineSplitter& splitter, std::vector<std::string> const& chunks)
{
    std::vector<std::string> lines;
    for (auto const& chunk : chunks) {
        auto result = splitter.feed(chunk);
        EXPECT_TRUE(result.is_ok()) << result.error_text();
        if (result.is_ok())
            lines.insert(lines.end(), result.value().begin(), result.value().end());
    }
    return lines;
}

} // namespace

TEST(LineSplitter, cuts_lines_across_chunk_boundaries)
{
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::optional<std::string> rest;
    };
    Case const cases[] = {
        { { "a\nb\n" }, { "a", "b" }, std::nullopt },
        { { "da", "ta: 1\r", "\n\r\n", "x" }, { "data: 1", "" }, "x" },
        { { "\n\n" }, { "", "" }, std::nullopt },
        // A two-byte and a four-byte character cut in the middle.
        { { "caf\xc3", "\xa9\n\xf0\x9f", "\xa6", "\x80" }, { "caf\xc3\xa9" }, "\xf0\x9f\xa6\x80" },
        { { "", "no newline" }, {}, "no newline" },
        { { "a\r" }, {}, "a" },
        { { "mid\rdle\n" }, { "mid\rdle" }, std::nullopt },
    };
    for (auto const& test : cases) {
        LineSplitter splitter;
        EXPECT_EQ(feed_all(splitter, test.chunks), test.lines);
        auto rest = splitter.finish();
        ASSERT_TRUE(rest.is_ok());
        EXPECT_EQ(rest.value(), test.rest);
        EXPECT_EQ(splitter.buffered_bytes(), 0u);
    }
}

TEST(LineSplitter, refuses_a_line_longer_than_its_cap)
{
    LineSplitter splitter(8);
    // Exactly the cap is fine, also with a "\r\n" ending.
    EXPECT_EQ(feed_all(splitter, { "12345678\n", "1234", "5678\r\n" }), (std::vector<std::string> { "12345678", "12345678" }));

    auto result = splitter.feed("12345");
    ASSERT_TRUE(result.is_ok());
    result = splitter.feed("6789");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(), "stream line exceeds 8 bytes");
    // The stream stays refused; the buffer does not keep growing.
    EXPECT_TRUE(splitter.feed("\nok\n").is_error());
    EXPECT_EQ(splitter.buffered_bytes(), 0u);

    // A line fails as soon as it is too long, without waiting for its end;
    // finish reports it once and readies the splitter for another stream.
    LineSplitter unterminated(4);
    EXPECT_TRUE(unterminated.feed("12345").is_error());
    EXPECT_TRUE(unterminated.finish().is_error());
    EXPECT_EQ(feed_all(unterminated, { "1234\r", "\n" }), (std::vector<std::string> { "1234" }));
}
