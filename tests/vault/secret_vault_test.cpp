/*
 * Pins down the text rules around stored credentials: how provider ids become account names, how a
 * secret is masked for display, how statuses are listed and written as JSON, and how secrets are
 * cut out of text. Most tests are tables of input and expected output run through one function.
 * The listing test uses a scripted vault in place of the system keychain, so errors and absent
 * secrets can be produced at will.
 */
#include "vault/os_keychain_vault.h"
#include "vault/secret_vault.h"
#include "platform/unicode_text.h"
#include "platform/utf8_text.h"
#include "support/record_round_trip.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace dovoz;

namespace {

// A vault whose answers the test chooses per account.
class ScriptedVault final : public SecretVault {
public:
    // Keyed by the exact account string given to get_secret; this class does no trimming or
    // lower-casing.
    std::map<std::string, Result<std::optional<std::string>>> answers;

    Result<void> set_secret(std::string const&, std::string const&) override { return {}; }
    Result<std::optional<std::string>> get_secret(std::string const& account) override
    {
        // An account with no scripted answer reads as a successful lookup that found nothing,
        // which is different from an error.
        auto found = answers.find(account);
        if (found == answers.end())
            return std::optional<std::string> {};
        return found->second;
    }
    Result<void> delete_secret(std::string const&) override { return {}; }
    std::vector<CredentialStatus> list_configured(std::vector<std::string> const& ids) override
    {
        // Hands itself to the shared listing code, which can then reach the scripted answers
        // through get_secret.
        return list_configured_with(*this, ids);
    }
};

// Counts characters, not bytes: each bullet takes three bytes in UTF-8, so bullets(4) is 12 bytes
// long.
std::string bullets(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "\u2022";
    return out;
}

} // namespace

TEST(AccountNames, normalise_to_api_key_and_the_lower_cased_trimmed_id)
{
    // The last row is wrapped in a no-break space and an ideographic space, so trimming has to go
    // beyond ASCII blanks.
    for (auto const& [id, account] : std::vector<std::pair<std::string, std::string>> {
             { "openai", "api_key:openai" },
             { "  OpenAI\t", "api_key:openai" },
             { "custom_openai", "api_key:custom_openai" },
             { "Model-Hub_2", "api_key:model-hub_2" },
             { "huggingface_download_token", "api_key:huggingface_download_token" },
             { "\u00a0gemini\u3000", "api_key:gemini" },
         }) {
        auto normalised = OsKeychainVault::normalize_account(id);
        ASSERT_TRUE(normalised.is_ok()) << id;
        EXPECT_EQ(normalised.value(), account);
    }
}

TEST(AccountNames, refuse_anything_but_ascii_letters_digits_hyphen_and_underscore)
{
    // Blank ids are refused as well as bad characters. The colon row means an already normalised
    // name cannot be passed in again, and the explicit length of 7 keeps the NUL inside the last
    // id.
    for (std::string const& id : std::vector<std::string> { "", "   ", "open.ai", "open/ai", "open ai", "cl\u00e9", "\u043a\u043b\u044e\u0447",
             "api_key:openai", std::string("open\0ai", 7) }) {
        auto normalised = OsKeychainVault::normalize_account(id);
        ASSERT_TRUE(normalised.is_error()) << id;
        EXPECT_EQ(normalised.error_text(), "invalid provider identifier");
    }
}

TEST(CredentialStatus, masks_by_the_trimmed_length_in_bytes_and_shows_the_last_four_characters)
{
    // The limit lies between 6 and 7 bytes after trimming: six give four bullets and nothing of
    // the value, seven give eight bullets and the last four characters. The padded row is 12 bytes
    // long but trims to 6. In the last row one ASCII letter and three two-byte letters make 7
    // bytes, so all four characters are shown.
    for (auto const& [value, hint] : std::vector<std::pair<std::string, std::string>> {
             { "123456", bullets(4) },
             { "1234567", bullets(8) + "4567" },
             { "   123456   ", bullets(4) },
             { "sk-live-abcdef", bullets(8) + "cdef" },
             // Four characters, not four bytes, of a non-ASCII key.
             { "key-\u043a\u043b\u044e\u0447", bullets(8) + "\u043a\u043b\u044e\u0447" },
             // Seven bytes made of three characters still count as seven.
             { "a\u043a\u043b\u044e", bullets(8) + "a\u043a\u043b\u044e" },
         }) {
        EXPECT_EQ(masked_hint(value), hint) << value;
    }
}

TEST(CredentialStatus, writes_its_keys_in_order_with_a_null_hint_when_not_configured_and_reads_back)
{
    // Compares the whole text, so a change in key order or a left-out null fails here.
    EXPECT_EQ(to_compact_json(to_json(CredentialStatus { "openai", false, std::nullopt })),
        R"({"provider_id":"openai","configured":false,"masked_hint":null})");
    EXPECT_EQ(to_compact_json(to_json(CredentialStatus { "gemini", true, bullets(4) })),
        "{\"provider_id\":\"gemini\",\"configured\":true,\"masked_hint\":\"" + bullets(4) + "\"}");
    for (auto const& status :
        { CredentialStatus { "openai", false, std::nullopt }, CredentialStatus { "gemini", true, bullets(8) + "abcd" } }) {
        dovoz::testing::expect_round_trip(status);
    }
}

TEST(CredentialStatus, lists_in_the_order_asked_and_reads_errors_as_not_configured)
{
    ScriptedVault vault;
    vault.answers.emplace("openai", std::optional<std::string> { "sk-1234567890" });
    vault.answers.emplace("gemini", Error("Failed reading OS keychain: broken"));
    vault.answers.emplace("bad.id", Error("invalid provider identifier"));
    // "ollama" has no scripted answer, while "openai" has a secret and the other two scripted
    // accounts give errors. One failing account must not cut the list short or shift the others.
    auto statuses = vault.list_configured({ "gemini", "openai", "bad.id", "ollama", "OpenAI" });
    // Stops the test here on a wrong size, because the checks below index into the vector.
    ASSERT_EQ(statuses.size(), 5u);
    std::vector<std::string> ids;
    for (auto const& status : statuses)
        ids.push_back(status.provider_id);
    EXPECT_EQ(ids, (std::vector<std::string> { "gemini", "openai", "bad.id", "ollama", "OpenAI" }));
    EXPECT_FALSE(statuses[0].configured);
    EXPECT_FALSE(statuses[0].masked_hint.has_value());
    EXPECT_TRUE(statuses[1].configured);
    EXPECT_EQ(statuses[1].masked_hint, bullets(8) + "7890");
    EXPECT_FALSE(statuses[2].configured);
    EXPECT_FALSE(statuses[3].configured);
}

TEST(RedactSecrets, replaces_only_secrets_longer_than_five_bytes_in_the_order_given)
{
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string expected;
    };
    // Secrets are trimmed before they are measured and searched for, so "  sk-abcdef\n" still
    // matches. In the row of thirteen letters, two matches of six leave one over. When the shorter
    // "sk-abcdef" comes first, it is replaced first and the longer secret no longer occurs, which
    // leaves "-123" behind.
    for (auto const& [text, secrets, expected] : std::vector<Case> {
             { "key 12345 in 12345", { "12345" }, "key 12345 in 12345" },
             { "key 123456 and 123456!", { "123456" }, "key [API_KEY_REDACTED] and [API_KEY_REDACTED]!" },
             { "bad key sk-abcdef", { "  sk-abcdef\n" }, "bad key [API_KEY_REDACTED]" },
             // Left to right, without overlaps.
             { "aaaaaaaaaaaaa", { "aaaaaa" }, "[API_KEY_REDACTED][API_KEY_REDACTED]a" },
             // The first secret listed wins where one contains the other.
             { "sk-abcdef-123", { "sk-abcdef-123", "sk-abcdef" }, "[API_KEY_REDACTED]" },
             { "sk-abcdef-123", { "sk-abcdef", "sk-abcdef-123" }, "[API_KEY_REDACTED]-123" },
             { "nothing here", { "", "      ", "sk-missing" }, "nothing here" },
         }) {
        EXPECT_EQ(redact_secrets_from_text(text, secrets), expected) << text;
    }
}

TEST(VaultText, trims_unicode_white_space_but_keeps_other_characters)
{
    EXPECT_EQ(trim_unicode_white_space(" \t\n\u00a0\u2003key\u3000\u2029 "), "key");
    EXPECT_EQ(trim_unicode_white_space("\u200bkey\u200b"), "\u200bkey\u200b"); // A zero-width space is not white space.
    // A lone 0xff byte is not valid UTF-8; it must come through unchanged while the blanks around
    // it go.
    EXPECT_EQ(trim_unicode_white_space("  \xff  "), "\xff");
    EXPECT_EQ(trim_unicode_white_space(" \t "), "");
}
