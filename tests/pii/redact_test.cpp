#include "pii/scanner.h"

#include <gtest/gtest.h>

using namespace dovoz;

namespace {

PiiSpan span(std::string category, std::uint64_t start, std::uint64_t end)
{
    return { std::move(category), "sha256_000000000000", start, end };
}

} // namespace

TEST(PiiRedaction, replaces_scanned_findings_by_labels)
{
    std::string text = "card 4111 1111 1111 1111 now, key sk-proj-abcdEFGH1234, mail a.b@gmail.com";
    auto spans = scan_pii_and_secrets(text).release_value();
    EXPECT_EQ(redact_text(text, spans),
        "card [CREDIT_CARD_REDACTED]now, key [API_KEY_REDACTED], mail [EMAIL_REDACTED]");
}

TEST(PiiRedaction, skips_spans_that_do_not_fit_the_text)
{
    std::string text = "ab€cd"; // € is bytes 2 to 4.
    struct Case {
        std::vector<PiiSpan> spans;
        std::string expected;
    };
    Case const cases[] = {
        { {}, "ab€cd" },
        { { span("x", 0, 2) }, "[X_REDACTED]€cd" },
        { { span("x", 2, 5) }, "ab[X_REDACTED]cd" },
        { { span("x", 5, 7) }, "ab€[X_REDACTED]" },
        { { span("x", 3, 5) }, "ab€cd" },           // Starts inside €.
        { { span("x", 0, 3) }, "ab€cd" },           // Ends inside €.
        { { span("x", 5, 8) }, "ab€cd" },           // Runs past the end.
        { { span("x", 4, 2) }, "ab€cd" },           // Reversed.
        { { span("x", 2, 2) }, "ab€cd" },           // Empty.
        { { span("x", ~0ull, 1) }, "ab€cd" },        // Far out of range.
        { { span("a", 0, 5), span("b", 2, 7) }, "[A_REDACTED]cd" },
        { { span("b", 2, 7), span("a", 0, 5) }, "[A_REDACTED]cd" },
        { { span("b", 5, 7), span("a", 0, 1) }, "[A_REDACTED]b€[B_REDACTED]" },
        { { span("upi_id", 0, 7) }, "[UPI_ID_REDACTED]" },
    };
    for (auto const& c : cases) {
        auto before = c.spans;
        EXPECT_EQ(redact_text(text, c.spans), c.expected);
        EXPECT_EQ(c.spans, before);
    }
    EXPECT_EQ(redact_text("", { span("x", 0, 1) }), "");
    EXPECT_EQ(redact_text("\u200b", {}), "\u200b");
}

TEST(PiiRedaction, never_fails_on_bytes_that_are_not_utf8)
{
    std::string text = "a\xffz\x80";
    EXPECT_EQ(redact_text(text, { span("x", 1, 2) }), "a[X_REDACTED]z\x80");
    EXPECT_EQ(redact_text(text, { span("x", 3, 4) }), text); // A continuation byte is no boundary.
}
