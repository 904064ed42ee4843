/*
 * Checks the Firebase settings record from four sides: the values built in, the tests for
 * completeness, the overlay of environment variables and the JSON form. White space is the common
 * thread: completeness and the overlay ignore it around a value, while writing to JSON keeps it as
 * it is. The sample from stored() carries padded fields to make that difference visible.
 */
#include "auth/firebase_config.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace dovoz;

namespace {

// An empty text fails, because otherwise a missing part would pass as having no wrong characters.
bool all_of_chars(std::string_view text, std::string_view allowed)
{
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kKeyChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Project and client ID are padded on purpose and the secret is empty; the tests below tell
// trimmed from untouched values by this.
FirebaseConfig stored()
{
    return { " stored-project ", "stored-key", "stored.example", "1:2:web:3", " cid ", "" };
}

} // namespace

TEST(FirebaseConfig, public_defaults_are_the_configured_deployment_values)
{
    // The build's deployment values, empty unless the build was given some.
    auto defaults = FirebaseConfig::vorsel_public_defaults();
    // The two Google fields have no build value and are expected to be empty.
    EXPECT_EQ(defaults,
        (FirebaseConfig { DOVOZ_FIREBASE_PROJECT_ID, DOVOZ_FIREBASE_API_KEY, DOVOZ_FIREBASE_AUTH_DOMAIN,
            DOVOZ_FIREBASE_APP_ID, "", "" }));
    if (!defaults.api_key.empty()) {
        EXPECT_EQ(defaults.api_key.size(), 39u);
        EXPECT_TRUE(all_of_chars(defaults.api_key, kKeyChars)) << defaults.api_key;
    }
    if (!defaults.app_id.empty()) {
        // "1:", the 12-digit project number, ":web:", 22 hexadecimal digits.
        auto const& app_id = defaults.app_id;
        // 2 + 12 + 5 + 22 = 41. Stopping here on a wrong length also keeps the substr calls below
        // within the text, as a start past its end would throw.
        ASSERT_EQ(app_id.size(), 41u) << app_id;
        EXPECT_EQ(app_id.substr(0, 2), "1:");
        EXPECT_TRUE(all_of_chars(std::string_view(app_id).substr(2, 12), kDigits));
        EXPECT_EQ(app_id.substr(14, 5), ":web:");
        EXPECT_TRUE(all_of_chars(std::string_view(app_id).substr(19), kHex));
    }
}

TEST(FirebaseConfig, completeness_tests_trim_and_need_project_and_key_first)
{
    struct Case {
        FirebaseConfig config;
        // Names as shown to the user, project before key.
        std::vector<std::string> missing;
        bool google;
    };
    // Google sign-in needs project and key plus either a client ID or an auth domain, and blank
    // ones do not count. The last case has a domain of one space, a client ID of one ideographic
    // space (U+3000) and a secret; the secret alone is not enough.
    for (auto const& [config, missing, google] : std::vector<Case> {
             { {}, { "Firebase Project ID", "Firebase Web API Key" }, false },
             { { " p ", "", "d", "", "cid", "" }, { "Firebase Web API Key" }, false },
             { { "", " k ", "d", "", "", "" }, { "Firebase Project ID" }, false },
             { { "p", "k", " \t", "", "cid", "" }, {}, true },
             { { "p", "k", "d.example", "", "", "" }, {}, true },
             { { "p", "k", " ", "", "\u3000", "secret" }, {}, false },
         }) {
        EXPECT_EQ(config.missing_email_fields(), missing) << to_compact_json(to_json(config));
        // Email sign-in is ready exactly when the list of missing fields is empty.
        EXPECT_EQ(config.is_email_auth_configured(), missing.empty()) << to_compact_json(to_json(config));
        EXPECT_EQ(config.is_google_oauth_configured(), google) << to_compact_json(to_json(config));
    }
}

TEST(FirebaseConfig, environment_overrides_a_field_only_with_more_than_white_space)
{
    struct Case {
        char const* value;
        char const* expected;
    };
    // A null value stands for an unset variable. Blank values and bytes that are not UTF-8 leave
    // the stored value in force; a usable one is trimmed before it replaces it.
    for (auto const& [value, expected] : std::vector<Case> {
             { nullptr, "stored-project" },
             { "", "stored-project" },
             { " \t\u3000", "stored-project" },
             { "  env-project\n", "env-project" },
             { "\xff\xfe", "stored-project" },
         }) {
        dovoz::testing::ScopedEnv env;
        if (value)
            env.set("VORSEL_FIREBASE_PROJECT_ID", value);
        else
            env.unset("VORSEL_FIREBASE_PROJECT_ID");
        auto effective = FirebaseConfig::from_env_or(stored());
        // The stored value is padded, so this also shows that a field without an override comes
        // back trimmed. Streaming a null pointer is undefined, hence the substitute text.
        EXPECT_EQ(effective.project_id, expected) << (value ? value : "(unset)");
        EXPECT_EQ(effective.google_client_id, "cid");
        EXPECT_EQ(effective.api_key, "stored-key");
    }
    dovoz::testing::ScopedEnv env;
    env.set("VORSEL_FIREBASE_API_KEY", "env-key");
    env.set("VORSEL_GOOGLE_CLIENT_SECRET", "env-secret");
    auto effective = FirebaseConfig::from_env_or(stored());
    EXPECT_EQ(effective.api_key, "env-key");
    EXPECT_EQ(effective.google_client_secret, "env-secret");
}

TEST(FirebaseConfig, reads_by_its_rules_and_writes_six_keys_in_order)
{
    auto config = stored();
    // The padding survives here: trimming belongs to from_env_or, not to writing.
    EXPECT_EQ(to_compact_json(to_json(config)),
        R"({"project_id":" stored-project ","api_key":"stored-key","auth_domain":"stored.example",)"
        R"("app_id":"1:2:web:3","google_client_id":" cid ","google_client_secret":""})");

    auto without_secret = Json::parse(R"({"project_id":"p","api_key":"k","auth_domain":"d","app_id":"a",
        "google_client_id":"g","other":[1]})");
    // Removed before the strict read, so this test settles nothing about unknown keys.
    without_secret.erase("other");
    auto read = read_record<FirebaseConfig>(without_secret, ReadRule::Strict);
    ASSERT_TRUE(read.is_ok()) << read.error_text();
    // The secret was absent from the input and reads as empty, even under the strict rule.
    EXPECT_EQ(read.value(), (FirebaseConfig { "p", "k", "d", "a", "g", "" }));

    // With two required fields gone, the error names auth_domain although google_client_id was
    // erased first: the report follows the order of the record.
    without_secret.erase("google_client_id");
    without_secret.erase("auth_domain");
    auto missing = read_record<FirebaseConfig>(without_secret, ReadRule::Strict);
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error_text(), "missing field `auth_domain` in FirebaseConfig");

    // The two values differ, and neither is chosen; the text is refused while parsing, before any
    // record is read.
    auto duplicate = parse_json_strict(R"({"project_id":"p","project_id":"q"})");
    ASSERT_TRUE(duplicate.is_error());
    EXPECT_EQ(duplicate.error_text(), "duplicate field `project_id`");
}
