#include "auth/session_store.h"

#include "fakes/providers/memory_vault.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

constexpr char const* account = "auth_firebase_session";

AuthSession password_session()
{
    return { "uid-1", "ada@example.com", "Ada", true, "password", 1'700'003'600'000, 1'700'000'000'000, false };
}

StoredAuthTokens online_tokens() { return { password_session(), "id-token-1", "refresh-token-1" }; }

constexpr char const* session_json = R"({"uid":"uid-1","email":"ada@example.com","display_name":"Ada",)"
                                     R"("email_verified":true,"provider_id":"password","expires_at_ms":1700003600000,)"
                                     R"("signed_in_at_ms":1700000000000,"offline_local_only":false})";

// Only the variables a test sets reach the configuration.
void unset_identity_variables(ScopedEnv& env)
{
    for (auto const* name : { "VORSEL_FIREBASE_PROJECT_ID", "VORSEL_FIREBASE_API_KEY", "VORSEL_FIREBASE_AUTH_DOMAIN",
             "VORSEL_FIREBASE_APP_ID", "VORSEL_GOOGLE_CLIENT_ID", "VORSEL_GOOGLE_CLIENT_SECRET",
             "FIREBASE_AUTH_EMULATOR_HOST" })
        env.unset(name);
}

} // namespace

TEST(StoredAuthTokens, writes_compact_json_in_order_and_reads_by_the_entry_rules)
{
    EXPECT_EQ(stored_tokens_to_text(online_tokens()),
        std::string(R"({"session":)") + session_json
            + R"(,"id_token":"id-token-1","refresh_token":"refresh-token-1"})");
    auto offline = StoredAuthTokens { offline_local_session(5), std::nullopt, std::nullopt };
    EXPECT_TRUE(stored_tokens_to_text(offline).ends_with(R"("id_token":null,"refresh_token":null})"));

    auto with = [](std::string const& session, std::string const& rest = "") {
        return R"({"session":)" + session + rest + "}";
    };
    std::string no_name = session_json;
    no_name.erase(no_name.find(R"("display_name":"Ada",)"), 21);
    std::string no_offline = session_json;
    no_offline.erase(no_offline.find(R"(,"offline_local_only":false)"), 27);

    struct Case {
        std::string text;
        bool decodes;
    };
    for (auto const& [text, decodes] : std::vector<Case> {
             { stored_tokens_to_text(online_tokens()), true },
             { "  " + with(session_json) + "\n", true },
             { with(session_json, R"(,"id_token":null,"extra":[1])"), true },
             { with(std::string(session_json).insert(1, R"("future":{"a":1},)")), true },
             { with(no_name), true },
             { with(no_offline), false },
             { with(session_json) + "x", false },
             { with(session_json) + with(session_json), false },
             { R"({"id_token":"t"})", false },
             { with(session_json, R"(,"id_token":5)"), false },
             { "not json", false },
         }) {
        EXPECT_EQ(stored_tokens_from_text(text).is_ok(), decodes) << text;
    }
    EXPECT_EQ(stored_tokens_from_text(with(no_name)).value().session.display_name, std::nullopt);
    EXPECT_EQ(stored_tokens_from_text(with(session_json)).value().id_token, std::nullopt);
}

TEST(SessionStore, loads_nothing_the_session_or_the_exact_error)
{
    MemoryVault vault;
    EXPECT_EQ(load_tokens(vault).value(), std::nullopt);

    ASSERT_TRUE(persist_tokens(vault, online_tokens()).is_ok());
    EXPECT_EQ(load_tokens(vault).value(), online_tokens());

    ASSERT_TRUE(vault.set_secret(account, R"({"session":{"uid":"x"}})").is_ok());
    auto corrupt = load_tokens(vault);
    ASSERT_TRUE(corrupt.is_error());
    EXPECT_EQ(corrupt.error_text(), "Corrupted keychain session entry; please sign in again.");

    vault.fail_reads_with("Invalid encrypted local session header; please sign in again.");
    auto unreadable = load_tokens(vault);
    ASSERT_TRUE(unreadable.is_error());
    EXPECT_EQ(unreadable.error_text(), "Invalid encrypted local session header; please sign in again.");
}

TEST(SessionStore, a_refresh_writes_only_over_the_session_it_read)
{
    MemoryVault vault;
    auto read = online_tokens();
    auto refreshed = read;
    refreshed.id_token = "id-token-2";

    // Signed out meanwhile: the refresh must not bring the session back.
    auto after_sign_out = persist_tokens_if_unchanged(vault, read, refreshed);
    ASSERT_TRUE(after_sign_out.is_error());
    EXPECT_EQ(after_sign_out.error_text(),
        "The session changed while it was being refreshed; the refreshed session was not saved.");
    EXPECT_EQ(load_tokens(vault).value(), std::nullopt);

    // Another sign-in won meanwhile: it stays.
    auto other = online_tokens();
    other.session.uid = "uid-2";
    ASSERT_TRUE(persist_tokens(vault, other).is_ok());
    EXPECT_TRUE(persist_tokens_if_unchanged(vault, read, refreshed).is_error());
    EXPECT_EQ(load_tokens(vault).value(), other);

    ASSERT_TRUE(persist_tokens(vault, read).is_ok());
    EXPECT_TRUE(persist_tokens_if_unchanged(vault, read, refreshed).is_ok());
    EXPECT_EQ(load_tokens(vault).value(), refreshed);

    ASSERT_TRUE(forget_tokens(vault).is_ok());
    ASSERT_TRUE(forget_tokens(vault).is_ok());
    EXPECT_EQ(load_tokens(vault).value(), std::nullopt);
}

TEST(SessionStore, the_offline_session_lasts_thirty_days_and_carries_no_tokens)
{
    MemoryVault vault;
    ASSERT_TRUE(persist_tokens(vault, online_tokens()).is_ok());
    auto session = continue_offline(vault);
    ASSERT_TRUE(session.is_ok()) << session.error_text();
    EXPECT_EQ(session.value().uid, "local-preview-offline");
    EXPECT_EQ(session.value().provider_id, "offline_local");
    EXPECT_EQ(session.value().display_name, "Local-Only Developer Preview");
    EXPECT_TRUE(session.value().email.ends_with(".invalid"));
    EXPECT_FALSE(session.value().email_verified);
    EXPECT_TRUE(session.value().offline_local_only);
    EXPECT_EQ(session.value().expires_at_ms - session.value().signed_in_at_ms, 2'592'000'000);
    EXPECT_EQ(load_tokens(vault).value(), (StoredAuthTokens { session.value(), std::nullopt, std::nullopt }));
}

TEST(AuthStatus, reports_the_session_and_the_effective_configuration_without_secrets)
{
    ScopedEnv env;
    unset_identity_variables(env);
    struct Case {
        FirebaseConfig config;
        std::vector<std::string> missing;
        bool email;
        bool google;
    };
    std::string const domain_or_client = "Firebase Auth Domain or Google OAuth Client ID";
    for (auto const& [config, missing, email, google] : std::vector<Case> {
             { {}, { "Firebase Project ID", "Firebase Web API Key", domain_or_client }, false, false },
             { { "p", "k", "", "", "", "" }, { domain_or_client }, true, false },
             { { "p", " ", "d.example", "", "", "" }, { "Firebase Web API Key" }, false, false },
             { { "p", "k", "", "1:2:web:3", "cid", "" }, {}, true, true },
         }) {
        MemoryVault vault;
        auto report = get_auth_status(vault, config);
        EXPECT_EQ(report.missing_fields, missing) << to_compact_json(to_json(config));
        EXPECT_EQ(report.email_auth_configured, email);
        EXPECT_EQ(report.google_oauth_configured, google);
        EXPECT_FALSE(report.signed_in);
    }

    MemoryVault vault;
    auto expired = online_tokens();
    expired.session.expires_at_ms = 1; // long past: still signed in
    ASSERT_TRUE(persist_tokens(vault, expired).is_ok());
    env.set("VORSEL_FIREBASE_API_KEY", " env-key ");
    FirebaseConfig stored { " proj ", "", " auth.example ", "1:2:web:3", "client-id", "client-secret" };
    auto report = to_compact_json(to_json(get_auth_status(vault, stored)));
    EXPECT_EQ(report,
        R"({"signed_in":true,"session":{"uid":"uid-1","email":"ada@example.com","display_name":"Ada",)"
        R"("email_verified":true,"provider_id":"password","expires_at_ms":1,"signed_in_at_ms":1700000000000,)"
        R"("offline_local_only":false},"email_auth_configured":true,"google_oauth_configured":true,)"
        R"("missing_fields":[],"config_preview":{"project_id":"proj","auth_domain":"auth.example",)"
        R"("app_id":"1:2:web:3","google_client_id_configured":true,"api_key_configured":true},)"
        R"("identity_emulator_host":null})");
    for (auto const* secret : { "env-key", "client-id", "client-secret", "id-token-1", "refresh-token-1" })
        EXPECT_EQ(report.find(secret), std::string::npos) << secret;

    // Unreadable and corrupt entries report signed out, without a message.
    ASSERT_TRUE(vault.set_secret(account, "{").is_ok());
    EXPECT_FALSE(get_auth_status(vault, stored).signed_in);
    vault.fail_reads_with("Failed reading encrypted session store: denied");
    EXPECT_FALSE(get_auth_status(vault, stored).session.has_value());

    // The emulator in use is named, so its test accounts are not taken for
    // real ones; a refused address names none, since nothing goes there.
    env.set("FIREBASE_AUTH_EMULATOR_HOST", "LOCALHOST:9099");
    EXPECT_EQ(to_json(get_auth_status(vault, stored))["identity_emulator_host"], "localhost:9099");
    env.set("FIREBASE_AUTH_EMULATOR_HOST", "10.0.0.1:9099");
    EXPECT_EQ(get_auth_status(vault, stored).identity_emulator_host, std::nullopt);
}
