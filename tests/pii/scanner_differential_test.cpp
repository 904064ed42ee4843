#include "pii/scanner.h"

#include "support/pii/reference_scanner.h"
#include "support/pii/text_generator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace dovoz;

namespace {

std::string describe(std::vector<PiiSpan> const& spans, std::string const& text)
{
    std::string out;
    for (auto const& span : spans) {
        out += span.category + "[" + std::to_string(span.start_byte) + "," + std::to_string(span.end_byte) + ")=\""
            + text.substr(span.start_byte, span.end_byte - span.start_byte) + "\" ";
    }
    return out;
}

void expect_same_as_reference(std::string const& text, std::string const& label)
{
    auto fast = scan_pii_and_secrets(text);
    auto plain = test_support::reference_scan_pii_and_secrets(text);
    ASSERT_EQ(fast.is_ok(), plain.is_ok()) << label << (fast.is_error() ? fast.error_text() : plain.error_text());
    if (fast.is_error())
        return;
    ASSERT_EQ(fast.value(), plain.value()) << label << "\ntext: " << text << "\nfast:  " << describe(fast.value(), text)
                                           << "\nplain: " << describe(plain.value(), text);
}

std::string repeated(std::string_view piece, std::size_t bytes)
{
    std::string out;
    while (out.size() + piece.size() <= bytes)
        out += piece;
    return out;
}

// Inputs that make a backtracking engine work hard, each followed by
// something that may or may not complete a match.
std::vector<std::pair<std::string, std::string>> adversarial_texts(std::size_t bytes)
{
    return {
        { "a-dot-runs-before-at", repeated("a.", bytes) + "@ybl.com" },
        { "a-dot-runs-before-bad-at", repeated("a.", bytes) + "@" },
        { "a-dot-runs-then-many-at", repeated("a.a.a.a.@", bytes) },
        { "jwt-openers", repeated("eyJ-", bytes) },
        { "jwt-openers-with-dots", repeated("eyJabcdefgh.", bytes) },
        { "begin-lines-without-end", repeated("-----BEGIN RSA PRIVATE KEY-----\n", bytes) },
        { "begin-lines-then-end", repeated("-----BEGIN PRIVATE KEY-----\n", bytes) + "-----END PRIVATE KEY-----" },
        { "digits-with-blanks", repeated("4 1 1 1 ", bytes) },
        { "digits-with-hyphens", repeated("4111-1111-", bytes) },
        { "digit-run", repeated("4111111111111111", bytes) },
        { "key-prefixes", repeated("sk-", bytes) },
        { "key-prefix-long-body", "sk-" + repeated("a", bytes) + "\u00e9" },
        { "password-words", repeated("password password=", bytes) },
        { "capitals", repeated("ABCDE", bytes) },
        { "arabic-digits", repeated("\u0664\u0661\u0661\u0661 ", bytes) },
    };
}

} // namespace

TEST(PiiScannerDifferential, matches_the_plain_rules_on_generated_text)
{
    for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
        auto text = test_support::generate_pii_text(seed, 5 + static_cast<int>(seed % 40));
        expect_same_as_reference(text, "seed " + std::to_string(seed));
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(PiiScannerDifferential, matches_the_plain_rules_on_hard_inputs)
{
    for (auto const& [name, text] : adversarial_texts(3000)) {
        expect_same_as_reference(text, name);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(PiiScannerDifferential, finishes_hard_inputs_of_a_mebibyte)
{
    for (auto const& [name, text] : adversarial_texts(1 << 20)) {
        auto spans = scan_pii_and_secrets(text);
        EXPECT_TRUE(spans.is_ok()) << name << ": " << (spans.is_error() ? spans.error_text() : "");
    }
}

// The benchmark corpus: 10 MiB of prose with some 26,000 findings of every
// kind, among them cards in groups whose first twelve digits pass the
// Aadhaar check.
TEST(PiiScannerDifferential, matches_the_plain_rules_on_the_benchmark_corpus)
{
    auto text = dovoz::testing::read_text(DOVOZ_TEST_CORPUS_DIR "/corpus-10m.txt");
    ASSERT_EQ(text.size(), 10u << 20);
    auto fast = scan_pii_and_secrets(text).release_value();
    auto plain = test_support::reference_scan_pii_and_secrets(text).release_value();
    EXPECT_GT(fast.size(), 26000u);
    auto differs = std::mismatch(fast.begin(), fast.end(), plain.begin(), plain.end());
    if (differs.first != fast.end() || differs.second != plain.end()) {
        auto describe_at = [&](auto it, auto end) {
            return it == end ? std::string("nothing")
                             : it->category + " at " + std::to_string(it->start_byte) + ": \""
                    + text.substr(it->start_byte, it->end_byte - it->start_byte) + "\"";
        };
        ADD_FAILURE() << "first difference: fast " << describe_at(differs.first, fast.end()) << ", plain "
                      << describe_at(differs.second, plain.end());
    }
}
