#include "auth/firebase_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

using namespace dovoz;

namespace {

// Sets (or with nullptr unsets) one variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(char const* name, char const* value) : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    char const* m_name;
    std::optional<std::string> m_old;
};

FirebaseConfig stored()
{
    return { " stored-project ", "stored-key", "stored.example", "1:2:web:3", " cid ", "" };
}

} // namespace

TEST(FirebaseConfig, public_defaults_have_the_project_shapes)
{
    auto defaults = FirebaseConfig::vorsel_public_defaults();
    EXPECT_EQ(defaults.project_id, "vorsel");
    EXPECT_TRUE(std::regex_match(defaults.api_key, std::regex("[A-Za-z0-9_-]{39}"))) << defaults.api_key;
    EXPECT_TRUE(std::regex_match(defaults.auth_domain, std::regex(R"([a-z0-9-]+(\.[a-z0-9-]+)+)")));
    EXPECT_TRUE(std::regex_match(defaults.app_id, std::regex("1:[0-9]{12}:web:[0-9a-f]{22}"))) << defaults.app_id;
    EXPECT_EQ(defaults.app_id.size(), 41u);
    EXPECT_EQ(defaults.google_client_id, "");
    EXPECT_EQ(defaults.google_client_secret, "");
}

TEST(FirebaseConfig, environment_overrides_a_field_only_with_more_than_white_space)
{
    struct Case {
        char const* value;
        char const* expected;
    };
    for (auto const& [value, expected] : std::vector<Case> {
             { nullptr, "stored-project" },
             { "", "stored-project" },
             { " \t\u3000", "stored-project" },
             { "  env-project\n", "env-project" },
             { "\xff\xfe", "stored-project" },
         }) {
        ScopedEnv variable("VORSEL_FIREBASE_PROJECT_ID", value);
        auto effective = FirebaseConfig::from_env_or(stored());
        EXPECT_EQ(effective.project_id, expected) << (value ? value : "(unset)");
        EXPECT_EQ(effective.google_client_id, "cid");
        EXPECT_EQ(effective.api_key, "stored-key");
    }
    ScopedEnv key("VORSEL_FIREBASE_API_KEY", "env-key");
    ScopedEnv secret("VORSEL_GOOGLE_CLIENT_SECRET", "env-secret");
    auto effective = FirebaseConfig::from_env_or(stored());
    EXPECT_EQ(effective.api_key, "env-key");
    EXPECT_EQ(effective.google_client_secret, "env-secret");
}

TEST(FirebaseConfig, reads_by_its_rules_and_writes_six_keys_in_order)
{
    auto config = stored();
    EXPECT_EQ(to_compact_json(to_json(config)),
        R"({"project_id":" stored-project ","api_key":"stored-key","auth_domain":"stored.example",)"
        R"("app_id":"1:2:web:3","google_client_id":" cid ","google_client_secret":""})");

    auto without_secret = Json::parse(R"({"project_id":"p","api_key":"k","auth_domain":"d","app_id":"a",
        "google_client_id":"g","other":[1]})");
    auto read = firebase_config_from_json(without_secret);
    ASSERT_TRUE(read.is_ok()) << read.error_text();
    EXPECT_EQ(read.value(), (FirebaseConfig { "p", "k", "d", "a", "g", "" }));

    without_secret.erase("google_client_id");
    without_secret.erase("auth_domain");
    auto missing = firebase_config_from_json(without_secret);
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error_text(), "missing field `auth_domain`");

    auto duplicate = parse_json_strict(R"({"project_id":"p","project_id":"q"})");
    ASSERT_TRUE(duplicate.is_error());
    EXPECT_EQ(duplicate.error_text(), "duplicate field `project_id`");
}
