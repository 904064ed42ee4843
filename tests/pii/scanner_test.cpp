#include "pii/scanner.h"

#include "pii/scan_with_limits.h"
#include "pii/validators.h"
#include "platform/crypto.h"
#include "support/pii/text_generator.h"
#include "support/record_round_trip.h"

#include <gtest/gtest.h>

#include <thread>

using namespace dovoz;

namespace {

struct Finding {
    std::string category;
    std::string text;

    bool operator==(Finding const&) const = default;
};

std::ostream& operator<<(std::ostream& out, Finding const& finding)
{
    return out << finding.category << ":\"" << finding.text << "\"";
}

std::vector<Finding> findings_in(std::string const& text)
{
    auto scanned = scan_pii_and_secrets(text);
    EXPECT_TRUE(scanned.is_ok()) << (scanned.is_error() ? scanned.error_text() : "");
    std::vector<Finding> findings;
    if (scanned.is_error())
        return findings;
    for (auto const& span : scanned.value())
        findings.push_back({ span.category, text.substr(span.start_byte, span.end_byte - span.start_byte) });
    return findings;
}

std::string aadhaar_number(std::string eleven_digits)
{
    auto digits = test_support::with_verhoeff_check_digit(std::move(eleven_digits));
    return digits.substr(0, 4) + " " + digits.substr(4, 4) + " " + digits.substr(8, 4);
}

} // namespace

TEST(PiiScanner, finds_each_rule_and_skips_its_near_misses)
{
    auto aadhaar = aadhaar_number("23456789012");
    auto aadhaar_from_one = aadhaar_number("13456789012");
    auto bad_aadhaar = aadhaar.substr(0, 13) + (aadhaar.back() == '9' ? "0" : std::string(1, aadhaar.back() + 1));
    auto ghp = "ghp_" + std::string(36, 'a') + "B1";
    struct Case {
        std::string text;
        std::vector<Finding> expected;
    };
    Case const cases[] = {
        // Private keys: the type words are matched independently; the block
        // runs to the first closing line.
        { "x -----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY----- y",
            { { "private_key", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----" } } },
        { "-----BEGIN RSA PRIVATE KEY-----\nab\n-----END PRIVATE KEY-----",
            { { "private_key", "-----BEGIN RSA PRIVATE KEY-----\nab\n-----END PRIVATE KEY-----" } } },
        { "-----BEGIN EC PRIVATE KEY-----a-----END EC PRIVATE KEY----------END EC PRIVATE KEY-----",
            { { "private_key", "-----BEGIN EC PRIVATE KEY-----a-----END EC PRIVATE KEY-----" } } },
        { "-----BEGIN DSA PRIVATE KEY-----\nab\n-----END DSA PRIVATE KEY-----", {} },
        { "-----BEGIN OPENSSH PRIVATE KEY-----\nno end here", {} },
        // Tokens.
        { "t eyJhbGciOiJI.eyJzdWIiOiIx.SflKxwRJSMeK done",
            { { "jwt", "eyJhbGciOiJI.eyJzdWIiOiIx.SflKxwRJSMeK" } } },
        { "eyJhbGciOiJI.eyJzdWIiOiIx", {} },
        { "xeyJhbGciOiJI.eyJzdWIiOiIx.SflKxwRJSMeK", {} },
        { "eyJhbGci.eyJzdWIiOiIx.SflKxwRJSMeK", {} },
        { "eyJ-eyJ-eyJ-eyJ-eyJ-eyJ-", {} },
        // API keys, with a trailing hyphen outside the word boundary.
        { "key sk-proj-abcdEFGH1234 end", { { "api_key", "sk-proj-abcdEFGH1234" } } },
        { "AKIAIOSFODNN7EXAMPLE", { { "api_key", "AKIAIOSFODNN7EXAMPLE" } } },
        { ghp, { { "api_key", ghp } } },
        { "vsl_test_12345678 xoxb-1234567890", { { "api_key", "vsl_test_12345678" }, { "api_key", "xoxb-1234567890" } } },
        { "sk-abcdefgh-", { { "api_key", "sk-abcdefgh" } } },
        { "sk-short task-abcdefghij sk-abcdefghé", {} },
        // Indian tax and bank identifiers; a GSTIN holds a PAN but is reported once.
        { "GSTIN 27AAPFU0939F1ZV.", { { "gstin", "27AAPFU0939F1ZV" } } },
        { "PAN ABCPE1234F", { { "pan", "ABCPE1234F" } } },
        { "ABCQE1234F ABCPE1234FG XABCPE1234F", {} },
        { "IFSC SBIN0001234", { { "ifsc", "SBIN0001234" } } },
        { "SBIN1001234 SBIN000123", {} },
        // Aadhaar: twelve digits, not from 0 or 1, not uniform, Verhoeff.
        { "id " + aadhaar + ".", { { "aadhaar", aadhaar } } },
        { aadhaar_from_one, {} },
        { bad_aadhaar, {} },
        { "2222 2222 2222", {} },
        // Cards: Luhn, 13 to 19 digits, not uniform; a trailing blank is kept.
        { "card 4111 1111 1111 1111 now", { { "credit_card", "4111 1111 1111 1111 " } } },
        { "4111-1111-1111-1111.", { { "credit_card", "4111-1111-1111-1111" } } },
        { "4111 1111 1111 1112", {} },
        { "0000000000000000", {} },
        { "41111111111111111111", {} },
        // UPI ids: a listed handle, whole; the e-mail row then skips the address.
        { "pay rahul@ybl now", { { "upi_id", "rahul@ybl" } } },
        { "rahul@YBL.com", { { "upi_id", "rahul@YBL" } } },
        { "a@ybl", {} },
        // E-mail addresses; the reserved example domains are not someone's.
        { "mail priya.sharma@gmail.com.", { { "email", "priya.sharma@gmail.com" } } },
        { "x@example.com y@example.org z@example.net w@test.invalid", {} },
        { "x@EXAMPLE.COM", { { "email", "x@EXAMPLE.COM" } } },
        { "me@mail", {} },
        // Phone numbers.
        { "call 9876543210", { { "phone", "9876543210" } } },
        { "call +91 98765 43210!", { { "phone", "+91 98765 43210" } } },
        { "98765-43210", { { "phone", "98765-43210" } } },
        { "5876543210", {} },
        { "98555-12345", {} },
        // Passwords: the value only, four characters or more.
        { "password: hunter2xyz", { { "password", "hunter2xyz" } } },
        { "PWD=abcd", { { "password", "abcd" } } },
        { "Passwd =\t s3cr3t!", { { "password", "s3cr3t!" } } },
        { "pa\u017f\u017fword: secret1", { { "password", "secret1" } } },
        { "passwd = abc mypassword: abcd password is x", {} },
        { "password: 555-1234", {} },
        // Nothing at all.
        { "", {} },
        { "\u200b\u200b\ufeff", {} },
        { "The quick brown fox.", {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(findings_in(c.text), c.expected) << c.text;
}

TEST(PiiScanner, finds_every_number_of_a_list_with_one_separator_between)
{
    auto first = aadhaar_number("23456789012");
    auto second = aadhaar_number("34567890123");
    struct Case {
        std::string text;
        std::vector<Finding> expected;
    };
    Case const cases[] = {
        { "4111111111111111,5500000000000004",
            { { "credit_card", "4111111111111111" }, { "credit_card", "5500000000000004" } } },
        { "4111 1111 1111 1111 5500 0000 0000 0004",
            { { "credit_card", "4111 1111 1111 1111" }, { "credit_card", "5500 0000 0000 0004" } } },
        { "4111 1111 1111 1111, 5500 0000 0000 0004",
            { { "credit_card", "4111 1111 1111 1111" }, { "credit_card", "5500 0000 0000 0004" } } },
        { "9876543210 9123456789,8765432109",
            { { "phone", "9876543210" }, { "phone", "9123456789" }, { "phone", "8765432109" } } },
        { first + "/" + second, { { "aadhaar", first }, { "aadhaar", second } } },
        { first + " " + second, { { "aadhaar", first }, { "aadhaar", second } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(findings_in(c.text), c.expected) << c.text;
}

TEST(PiiScanner, a_card_whose_first_twelve_digits_pass_the_aadhaar_check_is_one_card)
{
    // Twelve digits that are an Aadhaar number, then four more that make
    // the sixteen a card.
    auto twelve = test_support::with_verhoeff_check_digit("23456789012");
    auto sixteen = test_support::with_luhn_check_digit(twelve + "345");
    ASSERT_TRUE(aadhaar_valid(twelve));
    ASSERT_TRUE(card_valid(sixteen));
    auto groups = [](std::string const& digits, std::string const& join) {
        std::string out;
        for (std::size_t i = 0; i < digits.size(); i += 4)
            out += (i > 0 ? join : "") + digits.substr(i, 4);
        return out;
    };
    auto not_a_card = sixteen.substr(0, 15) + (sixteen.back() == '9' ? "0" : std::string(1, sixteen.back() + 1));
    // A second Aadhaar number that starts in the card's last group: the
    // card cannot be reported whole, so both Aadhaar numbers are.
    auto tail = test_support::with_verhoeff_check_digit(sixteen.substr(12) + "1234567");
    ASSERT_TRUE(aadhaar_valid(tail));
    struct Case {
        std::string text;
        std::vector<Finding> expected;
    };
    Case const cases[] = {
        { "card " + groups(sixteen, " ") + " now", { { "credit_card", groups(sixteen, " ") + " " } } },
        { "card " + groups(sixteen, "-") + ".", { { "credit_card", groups(sixteen, "-") } } },
        { groups(sixteen, " "), { { "credit_card", groups(sixteen, " ") } } },
        { "id " + groups(not_a_card, " ") + ".", { { "aadhaar", groups(twelve, " ") } } },
        { groups(sixteen + tail.substr(4), " "),
            { { "aadhaar", groups(twelve, " ") }, { "aadhaar", groups(tail, " ") } } },
        { groups(twelve, " ") + ", " + groups(sixteen, " "),
            { { "aadhaar", groups(twelve, " ") }, { "credit_card", groups(sixteen, " ") } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(findings_in(c.text), c.expected) << c.text;
}

TEST(PiiScanner, sees_through_fullwidth_and_invisible_characters_and_reports_input_offsets)
{
    // Fullwidth digits: three bytes each in the input, ASCII for the fingerprint.
    std::string fullwidth = "card \uff14\uff11\uff11\uff11 \uff11\uff11\uff11\uff11 \uff11\uff11\uff11\uff11 "
                            "\uff11\uff11\uff11\uff11.";
    auto spans = scan_pii_and_secrets(fullwidth).release_value();
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].category, "credit_card");
    EXPECT_EQ(spans[0].start_byte, 5u);
    EXPECT_EQ(spans[0].end_byte, 5u + 16 * 3 + 3);
    EXPECT_EQ(spans[0].fingerprint, "sha256_" + sha256_hex("credit_card:4111 1111 1111 1111").substr(0, 12));

    // A zero-width space inside an address belongs to the span.
    EXPECT_EQ(findings_in("to ra\u200bhul@gmail.com"), (std::vector<Finding> { { "email", "ra\u200bhul@gmail.com" } }));
    // A dropped character just before or after a finding does not.
    EXPECT_EQ(findings_in("\u200b9876543210\u200b"), (std::vector<Finding> { { "phone", "9876543210" } }));
    // A minus sign and an en dash count as hyphens; an ideographic space as a blank.
    EXPECT_EQ(findings_in("98765\u221243210 and 4111\u20131111\u30001111 1111"),
        (std::vector<Finding> { { "phone", "98765\u221243210" }, { "credit_card", "4111\u20131111\u30001111 1111" } }));
}

TEST(PiiScanner, reports_spans_sorted_with_fingerprints_of_category_and_text)
{
    std::string text = "password: hunter2xyz and mail a.b@gmail.com and card 4111111111111111";
    auto spans = scan_pii_and_secrets(text).release_value();
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].category, "password");
    EXPECT_EQ(spans[1].category, "email");
    EXPECT_EQ(spans[2].category, "credit_card");
    EXPECT_EQ(spans[0].fingerprint, "sha256_" + sha256_hex("password:hunter2xyz").substr(0, 12));
    EXPECT_EQ(spans[0].fingerprint.size(), 19u);
    // The same finding elsewhere has the same fingerprint.
    auto again = scan_pii_and_secrets("x password: hunter2xyz").release_value();
    EXPECT_EQ(again.at(0).fingerprint, spans[0].fingerprint);
}

TEST(PiiScanner, writes_spans_as_json_in_declared_key_order_and_reads_them_back)
{
    PiiSpan span { "email", "sha256_0123456789ab", 3, 17 };
    EXPECT_EQ(to_json(span).dump(),
        R"({"category":"email","fingerprint":"sha256_0123456789ab","start_byte":3,"end_byte":17})");
    dovoz::testing::expect_round_trip(span);
    EXPECT_EQ(write_value(std::vector<PiiSpan> { span, span }).dump(),
        "[" + to_json(span).dump() + "," + to_json(span).dump() + "]");
    EXPECT_EQ(write_value(std::vector<PiiSpan> {}).dump(), "[]");
}

TEST(PiiScanner, an_unfinished_scan_is_an_error_never_a_clean_result)
{
    auto not_utf8 = scan_pii_and_secrets("card 4111111111111111 \xff");
    ASSERT_TRUE(not_utf8.is_error());
    EXPECT_EQ(not_utf8.error_text(), "The personal-data scan did not finish: the text is not valid UTF-8");

    pii::MatchLimits tight;
    tight.match_limit = 1;
    tight.depth_limit = 1;
    tight.heap_limit_kib = 1;
    auto limited = pii::scan_pii_and_secrets_with_limits("mail a.b@gmail.com, card 4111111111111111", tight);
    ASSERT_TRUE(limited.is_error());
    EXPECT_TRUE(limited.error_text().starts_with("The personal-data scan did not finish: the \"")) << limited.error_text();
    EXPECT_NE(limited.error_text().find("limit"), std::string::npos) << limited.error_text();
}

TEST(PiiScanner, gives_the_same_answer_on_many_threads_at_once)
{
    std::vector<std::string> texts;
    for (std::uint64_t seed = 0; seed < 8; ++seed)
        texts.push_back(test_support::generate_pii_text(seed, 200));
    std::vector<std::vector<PiiSpan>> expected;
    for (auto const& text : texts)
        expected.push_back(scan_pii_and_secrets(text).release_value());

    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                auto index = static_cast<std::size_t>((t + round) % 8);
                auto spans = scan_pii_and_secrets(texts[index]);
                if (spans.is_error() || spans.value() != expected[index])
                    ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int count : mismatches)
        EXPECT_EQ(count, 0);
}
