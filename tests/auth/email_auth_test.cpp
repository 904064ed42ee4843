/*
 * Runs sign-up, sign-in, verification resend and password reset by email against a fake identity
 * service, and checks both the requests sent and the tokens left in the vault. The fixture
 * supplies the fake, the vault, config and endpoints; tests alter these and then call context()
 * again for the next operation. Sign-up and sign-in write the stored session, while resend reads
 * its ID token from there. Route overrides stay on the fake between calls, so the order of steps
 * within a test matters.
 */
#include "auth/email_auth.h"

#include "identity_fixture.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

// For checks on a single field. Comparing the raw body instead also fixes the order of the fields
// and rules out extra ones.
Json body_of(RecordedRequest const& request) { return Json::parse(request.body); }

class EmailAuth : public IdentityFlowTest { };

using Override = IdentityRouteOverride;

constexpr char const* sign_in_path = "/v1/accounts:signInWithPassword";

} // namespace

TEST_F(EmailAuth, sign_up_sends_trimmed_fields_names_the_account_and_asks_for_verification)
{
    // The padding shows which fields are trimmed: email and name lose their outer white space,
    // while the password keeps its spaces because they are part of the secret.
    auto session = firebase_sign_up_email(context(), "  ada@example.com \t", " pass word ", std::string("  Ada L.  "));
    ASSERT_TRUE(session.is_ok()) << session.error_text();

    auto sign_up = fake.account_requests("signUp");
    ASSERT_EQ(sign_up.size(), 1u);
    EXPECT_EQ(sign_up[0].query, std::string("key=") + fake.api_key());
    EXPECT_EQ(sign_up[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sign_up[0].body, R"({"email":"ada@example.com","password":" pass word ","returnSecureToken":true})");
    // One sign-up issues two tokens, the ID token first and the refresh token second. The later
    // checks index them in that order.
    auto tokens = fake.issued_tokens();
    ASSERT_EQ(tokens.size(), 2u);
    auto update = fake.account_requests("update");
    ASSERT_EQ(update.size(), 1u);
    // The update is authorized with the ID token just issued and asks for no new ones, which is
    // why the pair from the sign-up is still the one stored at the end.
    EXPECT_EQ(update[0].body, R"({"idToken":")" + tokens[0] + R"(","displayName":"Ada L.","returnSecureToken":false})");
    auto oob = fake.account_requests("sendOobCode");
    ASSERT_EQ(oob.size(), 1u);
    EXPECT_EQ(oob[0].body, R"({"idToken":")" + tokens[0] + R"(","requestType":"VERIFY_EMAIL"})");
    EXPECT_EQ(fake.account("ada@example.com")->display_name, "Ada L.");
    ASSERT_EQ(fake.outbox().size(), 1u);

    auto const& made = session.value();
    EXPECT_EQ(made.uid, fake.account("ada@example.com")->uid);
    EXPECT_EQ(made.email, "ada@example.com");
    EXPECT_EQ(made.display_name, "Ada L.");
    EXPECT_FALSE(made.email_verified);
    EXPECT_EQ(made.provider_id, "password");
    // The lifetime is counted from the sign-in moment in milliseconds: 3600 seconds become
    // 3'600'000.
    EXPECT_EQ(made.expires_at_ms, made.signed_in_at_ms + 3'600'000);
    EXPECT_FALSE(made.offline_local_only);
    // Compares the whole stored record, so the returned session, both tokens and the issuing
    // project must agree with what the vault holds.
    EXPECT_EQ(stored(), (StoredAuthTokens { made, tokens[0], tokens[1], SessionIssuer { "fake-project", std::nullopt } }));
}

TEST_F(EmailAuth, sign_up_without_a_usable_name_sends_no_update_and_survives_failed_extras)
{
    // The account already exists by the time the verification mail is requested, so a refusal here
    // must not turn the sign-up into an error.
    fake.set_route_override("/v1/accounts:sendOobCode", Override::failing("INVALID_ID_TOKEN"));
    // A name of nothing but white space is treated like no name: no update is sent and the session
    // has none.
    auto session = firebase_sign_up_email(context(), "ada@example.com", "secret-pw", std::string(" \t "));
    ASSERT_TRUE(session.is_ok()) << session.error_text();
    EXPECT_EQ(session.value().display_name, std::nullopt);
    EXPECT_TRUE(fake.account_requests("update").empty());
    // The mail was still attempted once; its failure is swallowed, not avoided.
    EXPECT_EQ(fake.account_requests("sendOobCode").size(), 1u);

    // The first call did create the account despite the failed mail, so the same address is now
    // taken.
    auto again = firebase_sign_up_email(context(), "ada@example.com", "secret-pw", std::nullopt);
    ASSERT_TRUE(again.is_error());
    EXPECT_EQ(again.error_text(), "An account with this email already exists. Try signing in instead.");
    // Five characters, one short of the minimum.
    auto weak = firebase_sign_up_email(context(), "bob@example.com", "12345", std::nullopt);
    EXPECT_EQ(weak.error_text(), "Password must be at least 6 characters long.");
}

TEST_F(EmailAuth, sign_in_takes_verification_from_the_lookup_and_the_name_from_the_answer)
{
    // The account starts out verified, so the true seen below can come from the lookup alone.
    fake.add_account("ada@example.com", "secret-pw", true);
    auto verified = firebase_sign_in_email(context(), " ada@example.com ", "secret-pw");
    ASSERT_TRUE(verified.is_ok()) << verified.error_text();
    EXPECT_TRUE(verified.value().email_verified);
    // The service's sign-in answer carries no displayName: no name.
    EXPECT_EQ(verified.value().display_name, std::nullopt);
    auto lookup = fake.account_requests("lookup");
    ASSERT_EQ(lookup.size(), 1u);
    // The lookup is made with the ID token this sign-in has just received.
    EXPECT_EQ(body_of(lookup[0])["idToken"], fake.issued_tokens()[0]);
    EXPECT_EQ(fake.account_requests("signInWithPassword")[0].body,
        R"({"email":"ada@example.com","password":"secret-pw","returnSecureToken":true})");

    fake.set_email_verified("ada@example.com", false);
    EXPECT_FALSE(firebase_sign_in_email(context(), "ada@example.com", "secret-pw").value().email_verified);

    // A lookup answered with an error still lets the sign-in succeed.
    fake.set_email_verified("ada@example.com", true);
    // The account is verified at this point, yet the session says it is not: without a usable
    // lookup the flag falls back to false, the cautious value.
    fake.set_route_override("/v1/accounts:lookup", Override::answering(500, "<html>oops</html>"));
    auto unverified = firebase_sign_in_email(context(), "ada@example.com", "secret-pw");
    ASSERT_TRUE(unverified.is_ok()) << unverified.error_text();
    EXPECT_FALSE(unverified.value().email_verified);
    // The fallback value is also what gets stored, not just what is returned.
    EXPECT_EQ(stored()->session, unverified.value());
}

TEST_F(EmailAuth, reads_answers_by_their_rules)
{
    fake.add_account("ada@example.com", "secret-pw");
    struct Case {
        IdentityRouteOverride override_;
        // Holds uid, email, lifetime in milliseconds, presence of a refresh token and display
        // name, joined by "|", with "-" for no name.
        std::string check;
    };
    // The account's real uid, expected in the case that leaves localId in the service's answer.
    auto uid = fake.account("ada@example.com")->uid;
    // A missing localId becomes "unknown", and a missing email falls back to the address typed in.
    // The lifetime is read only from a string of digits: "120" gives 120000 ms, while the number
    // 120, "abc", an empty string and a missing field give the default hour. A refresh token that
    // is not a string counts as absent, as does an empty display name.
    for (auto const& [override_, check] :
        std::vector<Case> {
            { Override::omitting({ "localId", "email", "refreshToken" }),
                "unknown|ada@example.com|3600000|no refresh|-" },
            { Override::omitting({ "expiresIn" }), uid + "|ada@example.com|3600000|refresh|-" },
            { Override::raw(R"({"idToken":"t","localId":"u","expiresIn":"abc","email":"other@example.com"})"),
                "u|other@example.com|3600000|no refresh|-" },
            { Override::raw(R"({"idToken":"","localId":"u","expiresIn":""})"), "u|ada@example.com|3600000|no refresh|-" },
            { Override::raw(R"({"idToken":"t","localId":"u","expiresIn":120,"displayName":"Ada"})"),
                "u|ada@example.com|3600000|no refresh|Ada" },
            { Override::raw(R"({"idToken":"t","localId":"u","expiresIn":"120","refreshToken":7,"displayName":""})"),
                "u|ada@example.com|120000|no refresh|-" },
        }) {
        fake.set_route_override(sign_in_path, override_);
        auto session = firebase_sign_in_email(context(), "ada@example.com", "secret-pw");
        ASSERT_TRUE(session.is_ok()) << session.error_text();
        // Whether a refresh token arrived shows only in the stored record, so that part of the
        // comparison is read from the vault.
        auto tokens = stored();
        auto seen = session.value().uid + "|" + session.value().email + "|"
            + std::to_string(session.value().expires_at_ms - session.value().signed_in_at_ms) + "|"
            + (tokens->refresh_token ? "refresh" : "no refresh") + "|"
            + session.value().display_name.value_or("-");
        EXPECT_EQ(seen, check);
    }
}

TEST_F(EmailAuth, a_failed_sign_in_keeps_the_stored_session_and_names_the_problem_without_tokens)
{
    fake.add_account("ada@example.com", "secret-pw");
    ASSERT_TRUE(firebase_sign_in_email(context(), "ada@example.com", "secret-pw").is_ok());
    // A session must exist first; otherwise the check that failures leave it alone would have
    // nothing to compare.
    auto before = stored();

    // The target is a working route on the same fake, so following the redirect would show up as a
    // second request.
    auto redirect = Override::answering(302, "");
    redirect.behaviour.headers = { { "Location", fake.identity_origin() + "/v1/accounts:signUp" } };
    // Shorter than the three-second stall below, so that case ends in a timeout instead of a late
    // answer.
    endpoints.request_timeout = 500ms;

    for (auto const& failure : std::vector<FailureCase> {
             { "wrong password", Override {}, "Incorrect email or password." },
             { "disabled", Override::failing("USER_DISABLED"), "This account has been disabled by an administrator." },
             // Cut inside the new idToken.
             { "truncated", Override::truncated(140),
                 "Invalid Firebase JSON response: unexpected end of input at byte 140" },
             { "not json", Override::raw("<html>maintenance</html>"),
                 "Invalid Firebase JSON response: syntax error at line 1, column 1" },
             { "no id token", Override::omitting({ "idToken" }), "Firebase response missing idToken" },
             { "bad gateway", Override::answering(502, "<html><body>502 Bad Gateway</body></html>"),
                 "Firebase Auth error (HTTP 502)" },
             { "redirect", redirect, "Firebase Auth error (HTTP 302)" },
             { "stall", Override::stalled(3s), "Network error reaching Firebase Auth: " },
         }) {
        fake.set_route_override(sign_in_path, failure.override_);
        auto before_requests = fake.identity().request_count();
        // Only the first case sends a bad password, and its empty override leaves the answer to
        // the fake. The others send the right one, so the overridden answer alone causes the
        // failure.
        auto password = failure.name == "wrong password" ? "nope-pw" : "secret-pw";
        auto session = firebase_sign_in_email(context(), "ada@example.com", password);
        expect_failure(session, failure, before);
        // Error texts may reach the user or a log, so the password must not be repeated in them.
        EXPECT_EQ(session.error_text().find("secret-pw"), std::string::npos) << failure.name;
        // Nothing but the one call: no lookup, no redirect followed.
        EXPECT_EQ(fake.identity().request_count(), before_requests + 1) << failure.name;
    }
}

TEST_F(EmailAuth, an_unconfigured_or_unreachable_service_fails_before_anything_is_stored)
{
    // An entirely empty configuration and one that has a project but no key; both count as
    // missing.
    for (auto const& config_case : { FirebaseConfig {}, FirebaseConfig { "p", "", "", "", "", "" } }) {
        config = config_case;
        EXPECT_EQ(firebase_sign_in_email(context(), "a@b.c", "pw").error_text(),
            "Firebase configuration is missing. Enter Firebase Project ID and Web API Key in Setup/Settings.");
        EXPECT_EQ(firebase_sign_up_email(context(), "a@b.c", "pw", std::nullopt).error_text(),
            "Firebase configuration is missing. Enter Firebase Project ID and Web API Key in Setup/Settings.");
        EXPECT_EQ(firebase_resend_verification(context()).error_text(), "Firebase configuration is required.");
        EXPECT_EQ(firebase_password_reset(context(), "a@b.c").error_text(),
            "Firebase configuration is required for password reset.");
    }
    // The configuration is checked before any connection is made, so none of the eight calls
    // reached the service.
    EXPECT_EQ(fake.identity().request_count(), 0u);

    config = { "p", fake.api_key(), "", "", "", "" };
    // Nothing listens on this port, so the configuration now passes and the connection itself
    // fails.
    endpoints.identity = "http://127.0.0.1:" + std::to_string(closed_port());
    // Only the start is compared, since the rest describes the transport failure and can differ
    // between systems.
    EXPECT_TRUE(firebase_sign_in_email(context(), "a@b.c", "pw")
                    .error_text()
                    .starts_with("Network error reaching Firebase Auth: error sending request: "));
    EXPECT_TRUE(
        firebase_password_reset(context(), "a@b.c").error_text().starts_with("Network error sending password reset: "));
    // Resend looks for a stored ID token before it uses the network, so one is put in place to get
    // it as far as the connection.
    ASSERT_TRUE(
        persist_tokens(vault, { offline_local_session(1), "old-id", "old-refresh", SessionIssuer { "p", std::nullopt } })
            .is_ok());
    EXPECT_TRUE(
        firebase_resend_verification(context()).error_text().starts_with("Network error sending verification email: "));
    // A failed resend leaves the stored tokens as they were.
    EXPECT_EQ(stored()->id_token, "old-id");
}

TEST_F(EmailAuth, resend_uses_the_stored_id_token_and_reset_needs_no_session)
{
    // The three refusals are told apart by what the vault holds: no session, an offline session
    // without an ID token, then an entry that is not valid JSON.
    EXPECT_EQ(firebase_resend_verification(context()).error_text(), "Sign in first to request email verification.");
    ASSERT_TRUE(continue_offline(vault).is_ok());
    EXPECT_EQ(
        firebase_resend_verification(context()).error_text(), "Current offline session has no Firebase ID token.");
    // JSON cut off after the first key, written directly under the name of the session entry.
    ASSERT_TRUE(vault.set_secret("auth_firebase_session", "{\"session\":").is_ok());
    EXPECT_EQ(firebase_resend_verification(context()).error_text(),
        "Corrupted keychain session entry; please sign in again.");
    // All three were settled from the vault alone, with no request sent.
    EXPECT_TRUE(fake.account_requests("sendOobCode").empty());

    fake.add_account("ada@example.com", "secret-pw");
    // Signing in overwrites the damaged entry, so the user can recover without clearing anything
    // by hand.
    ASSERT_TRUE(firebase_sign_in_email(context(), "ada@example.com", "secret-pw").is_ok());
    auto resent = firebase_resend_verification(context());
    ASSERT_TRUE(resent.is_ok()) << resent.error_text();
    EXPECT_EQ(body_of(fake.account_requests("sendOobCode").back())["idToken"], stored()->id_token.value());
    // An expired token is sent as it is; the service's refusal comes back.
    fake.expire_id_tokens();
    EXPECT_EQ(firebase_resend_verification(context()).error_text(), "Authentication error (400): INVALID_ID_TOKEN");

    auto reset = firebase_password_reset(context(), "  ada@example.com ");
    ASSERT_TRUE(reset.is_ok()) << reset.error_text();
    EXPECT_EQ(fake.account_requests("sendOobCode").back().body,
        R"({"email":"ada@example.com","requestType":"PASSWORD_RESET"})");
    // An unknown address gets the same sentence as a wrong password.
    EXPECT_EQ(firebase_password_reset(context(), "nobody@example.com").error_text(), "Incorrect email or password.");
    auto mails = fake.outbox();
    // One mail from the successful resend and one from the reset. The refused resend and the
    // unknown address added none, and the account was created directly in the fake, without a
    // sign-up mail.
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].request_type, "VERIFY_EMAIL");
    EXPECT_EQ(mails[1].request_type, "PASSWORD_RESET");
}
