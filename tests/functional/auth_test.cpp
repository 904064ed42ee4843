#include "fakes/fake_identity_service.h"
#include "support/harness_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

std::string const password = " Correct-Horse-Battery-9 ";

std::string whole_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class AuthThroughHarness : public ::testing::Test {
protected:
    void TearDown() override
    {
        stop();
        // Nothing the run wrote or answered holds a token or the password:
        // not the replies, not the events, not the log, not a file of the
        // data folder (the session vault included, which holds them sealed).
        std::vector<std::pair<std::string, std::string>> outputs { { "replies and events", seen },
            { "standard error", whole_file(log_file()) } };
        for (auto const& entry : std::filesystem::recursive_directory_iterator(home.path())) {
            if (entry.is_regular_file() && entry.path() != log_file())
                outputs.emplace_back(entry.path().string(), whole_file(entry.path()));
        }
        std::vector<std::string> secrets;
        for (auto const& token : fake.issued_tokens())
            secrets.push_back(token_head(token));
        secrets.push_back(password);
        secrets.push_back("Correct-Horse-Battery-9");
        for (auto const& [where, text] : outputs) {
            for (auto const& secret : secrets)
                EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
        }
    }

    void start(bool configured_by_environment = true)
    {
        std::map<std::string, std::optional<std::string>> environment { { "HOME", home.path().string() },
            { "XDG_DATA_HOME", std::nullopt }, { "DOVOZ_TEST_IDENTITY_ENDPOINTS", fake.endpoints_json() } };
        for (auto const* name : { "VORSEL_FIREBASE_AUTH_DOMAIN", "VORSEL_FIREBASE_APP_ID", "VORSEL_GOOGLE_CLIENT_ID",
                 "VORSEL_GOOGLE_CLIENT_SECRET" })
            environment[name] = std::nullopt;
        environment["VORSEL_FIREBASE_PROJECT_ID"]
            = configured_by_environment ? std::optional<std::string>("fake-project") : std::nullopt;
        environment["VORSEL_FIREBASE_API_KEY"]
            = configured_by_environment ? std::optional<std::string>(fake.api_key()) : std::nullopt;
        harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH, environment, log_file() });
        events = harness->subscribe();
    }

    void stop()
    {
        if (!harness)
            return;
        while (auto event = events->next(std::chrono::milliseconds(200)))
            seen += event->dump() + "\n";
        events.reset();
        harness.reset();
    }

    // Every answer is kept for the final check.
    HarnessProcess::Reply invoke(std::string const& command, Json const& args = Json::object())
    {
        auto reply = harness->invoke(command, args);
        seen += command + " -> " + (reply.ok ? reply.value.dump() : reply.error) + "\n";
        return reply;
    }

    Json value_of(std::string const& command, Json const& args = Json::object())
    {
        auto reply = invoke(command, args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.error;
        return reply.value;
    }

    std::string error_of(std::string const& command, Json const& args = Json::object())
    {
        auto reply = invoke(command, args);
        EXPECT_FALSE(reply.ok) << command;
        return reply.error;
    }

    std::filesystem::path log_file() const { return home.path() / "harness.stderr.log"; }

    FakeIdentityService fake;
    TempDir home;
    std::unique_ptr<HarnessProcess> harness;
    std::unique_ptr<HarnessProcess::EventStream> events;
    std::string seen;
};

} // namespace

TEST_F(AuthThroughHarness, accounts_round_trip_and_the_session_survives_a_restart)
{
    start();
    auto status = value_of("auth_get_status");
    EXPECT_EQ(status["signed_in"], false);
    EXPECT_EQ(status["session"], nullptr);
    EXPECT_EQ(status["email_auth_configured"], true);
    EXPECT_EQ(status["google_oauth_configured"], false);
    EXPECT_EQ(status["missing_fields"], Json::array({ "Firebase Auth Domain or Google OAuth Client ID" }));
    EXPECT_EQ(status["config_preview"]["project_id"], "fake-project");
    EXPECT_EQ(status["config_preview"]["api_key_configured"], true);

    auto signed_up = value_of("auth_sign_up_email",
        { { "email", " ada@example.com " }, { "password", password }, { "displayName", " Ada " } });
    EXPECT_EQ(signed_up["email"], "ada@example.com");
    EXPECT_EQ(signed_up["display_name"], "Ada");
    EXPECT_EQ(signed_up["email_verified"], false);
    EXPECT_EQ(signed_up["provider_id"], "password");
    EXPECT_EQ(signed_up.size(), 8u);
    EXPECT_EQ(fake.account("ada@example.com")->password, password);
    EXPECT_EQ(value_of("auth_get_status")["session"], signed_up);

    EXPECT_EQ(value_of("auth_sign_out"), nullptr);
    EXPECT_EQ(value_of("auth_get_status")["signed_in"], false);
    EXPECT_EQ(error_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", "wrong-password" } }),
        "Incorrect email or password.");
    EXPECT_EQ(value_of("auth_get_status")["signed_in"], false);

    auto unverified = value_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } });
    EXPECT_EQ(unverified["email_verified"], false);
    EXPECT_EQ(unverified["display_name"], "Ada");
    fake.set_email_verified("ada@example.com", true);
    auto verified = value_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } });
    EXPECT_EQ(verified["email_verified"], true);

    EXPECT_EQ(value_of("auth_resend_verification"), nullptr);
    EXPECT_EQ(value_of("auth_send_password_reset", { { "email", " ada@example.com" } }), nullptr);
    auto mails = fake.outbox();
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_EQ(mails[1].request_type, "VERIFY_EMAIL");
    EXPECT_EQ(mails[2].request_type, "PASSWORD_RESET");
    EXPECT_EQ(mails[2].email, "ada@example.com");

    // Failures keep the stored session, and an answer cut inside a token
    // puts none of it on screen.
    // Cut inside the new ID tokens.
    fake.set_route_override("/v1/accounts:signInWithPassword", IdentityRouteOverride::truncated(140));
    fake.set_route_override("/v1/token", IdentityRouteOverride::truncated(40));
    EXPECT_TRUE(error_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } })
                    .starts_with("Invalid Firebase JSON response: "));
    EXPECT_TRUE(error_of("auth_refresh_session").starts_with("Invalid token refresh JSON: "));
    EXPECT_EQ(value_of("auth_get_status")["session"], verified);
    fake.clear_route_overrides();

    auto refreshed = value_of("auth_refresh_session");
    EXPECT_EQ(refreshed["signed_in_at_ms"], verified["signed_in_at_ms"]);
    EXPECT_EQ(refreshed["uid"], verified["uid"]);
    EXPECT_EQ(fake.securetoken().request_count(), 2u);

    // A restart on the same data folder keeps the session, tokens included.
    stop();
    start();
    EXPECT_EQ(value_of("auth_get_status")["session"], refreshed);
    auto after_restart = value_of("auth_refresh_session");
    EXPECT_EQ(after_restart["signed_in_at_ms"], verified["signed_in_at_ms"]);

    auto offline = value_of("auth_continue_offline");
    EXPECT_EQ(offline["offline_local_only"], true);
    EXPECT_EQ(offline["provider_id"], "offline_local");
    EXPECT_EQ(
        offline["expires_at_ms"].get<std::int64_t>() - offline["signed_in_at_ms"].get<std::int64_t>(), 2'592'000'000);
    status = value_of("auth_get_status");
    EXPECT_EQ(status["signed_in"], true);
    EXPECT_EQ(status["session"], offline);
    EXPECT_EQ(error_of("auth_refresh_session"), "Session has no refresh token (offline preview mode).");
    EXPECT_EQ(error_of("auth_resend_verification"), "Current offline session has no Firebase ID token.");

    EXPECT_EQ(value_of("auth_sign_out"), nullptr);
    EXPECT_EQ(value_of("auth_sign_out"), nullptr);
    EXPECT_EQ(error_of("auth_refresh_session"), "No saved sign-in session found.");
    EXPECT_EQ(error_of("auth_resend_verification"), "Sign in first to request email verification.");
}

TEST_F(AuthThroughHarness, a_saved_configuration_is_decoded_as_the_record_and_used_by_the_next_sign_in)
{
    start(false);
    EXPECT_EQ(error_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } }),
        "Firebase configuration is missing. Enter Firebase Project ID and Web API Key in Setup/Settings.");
    EXPECT_EQ(fake.identity().request_count(), 0u);

    Json config { { "project_id", " fake-project " }, { "api_key", fake.api_key() }, { "auth_domain", "" },
        { "app_id", "1:2:web:3" }, { "google_client_id", "client.apps.example" } };
    auto status = value_of("auth_save_firebase_config", { { "config", config } });
    EXPECT_EQ(status["email_auth_configured"], true);
    EXPECT_EQ(status["google_oauth_configured"], true);
    EXPECT_EQ(status["missing_fields"], Json::array());
    EXPECT_EQ(status["config_preview"],
        Json({ { "project_id", "fake-project" }, { "auth_domain", "" }, { "app_id", "1:2:web:3" },
            { "google_client_id_configured", true }, { "api_key_configured", true } }));
    // Stored as given, with an empty secret for the absent key.
    auto stored = value_of("get_settings")["firebase_config"];
    EXPECT_EQ(stored["project_id"], " fake-project ");
    EXPECT_EQ(stored["google_client_secret"], "");

    fake.add_account("ada@example.com", password, true);
    EXPECT_EQ(value_of("auth_sign_in_email", { { "email", "ada@example.com" }, { "password", password } })["email"],
        "ada@example.com");

    auto without_client = config;
    without_client.erase("google_client_id");
    EXPECT_EQ(error_of("auth_save_firebase_config", { { "config", without_client } }),
        "invalid args `config` for command `auth_save_firebase_config`: missing field `google_client_id`");
    EXPECT_TRUE(error_of("auth_save_firebase_config", { { "config", "fake-project" } })
                    .starts_with("invalid args `config` for command `auth_save_firebase_config`: invalid type"));

    Json blank { { "project_id", " " }, { "api_key", "" }, { "auth_domain", "" }, { "app_id", "" },
        { "google_client_id", "" }, { "google_client_secret", "" } };
    status = value_of("auth_save_firebase_config", { { "config", blank } });
    EXPECT_EQ(status["missing_fields"],
        Json::array(
            { "Firebase Project ID", "Firebase Web API Key", "Firebase Auth Domain or Google OAuth Client ID" }));
    // The stored session is reported whatever the configuration says.
    EXPECT_EQ(status["signed_in"], true);
}
