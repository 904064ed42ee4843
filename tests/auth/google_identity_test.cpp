/*
 * Checks how a Google ID token becomes a Firebase session, with the fake identity service
 * answering the calls. One test pins the request sent and the session stored; the other feeds in
 * odd answers, then failures, and watches the vault. Both change the fixture's config, endpoints
 * or route overrides between calls, and context() is built anew for each call so that it picks
 * these up. Order matters in the second test: its failures are compared with the session its last
 * success left behind.
 */
#include "auth/google_identity.h"

#include "identity_fixture.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

class GoogleIdentity : public IdentityFlowTest { };

constexpr char const* idp_path = "/v1/accounts:signInWithIdp";

} // namespace

TEST_F(GoogleIdentity, signs_in_with_the_google_token_and_stores_a_google_session)
{
    fake.add_google_account("google-id-token+/=", "ada@gmail.example", "Ada Lovelace");
    config.auth_domain = "fake-project.example";
    auto session = firebase_sign_in_with_google_id_token(context(), "google-id-token+/=");
    ASSERT_TRUE(session.is_ok()) << session.error_text();

    auto sent = fake.account_requests("signInWithIdp");
    ASSERT_EQ(sent.size(), 1u);
    // Compared as text, so the order of the keys counts and the token's +, / and = must arrive
    // unchanged.
    EXPECT_EQ(sent[0].body,
        R"({"postBody":"id_token=google-id-token+/=&providerId=google.com",)"
        R"("requestUri":"https://fake-project.example/__/auth/handler","returnIdpCredential":true,)"
        R"("returnSecureToken":true})");
    EXPECT_EQ(session.value().email, "ada@gmail.example");
    EXPECT_EQ(session.value().display_name, "Ada Lovelace");
    EXPECT_TRUE(session.value().email_verified);
    EXPECT_EQ(session.value().provider_id, "google.com");
    // One hour in milliseconds, counted from the sign-in time.
    EXPECT_EQ(session.value().expires_at_ms, session.value().signed_in_at_ms + 3'600'000);
    auto tokens = fake.issued_tokens();
    EXPECT_EQ(stored(), (StoredAuthTokens { session.value(), tokens[0], tokens[1], SessionIssuer { "fake-project", std::nullopt } }));

    config.auth_domain = "";
    ASSERT_TRUE(firebase_sign_in_with_google_id_token(context(), "google-id-token+/=").is_ok());
    EXPECT_EQ(Json::parse(fake.account_requests("signInWithIdp").back().body)["requestUri"], "http://localhost");
}

TEST_F(GoogleIdentity, reads_the_answer_by_its_rules_and_keeps_the_session_on_failure)
{
    struct Case {
        std::string body;
        std::string check;
    };
    // A fullName of the wrong type yields no name at all: the first body gives "none" although
    // displayName is "D". displayName counts only when fullName is absent. Only a literal false
    // makes the email unverified, so the string "no" still reads as verified. A missing localId
    // becomes "unknown", a missing email the empty string.
    for (auto const& [body, check] : std::vector<Case> {
             { R"({"idToken":"t","fullName":7,"displayName":"D","emailVerified":"no"})", "unknown||none|verified" },
             { R"({"idToken":"t","displayName":"D","emailVerified":false,"localId":"u","email":"e"})",
                 "u|e|D|unverified" },
             { R"({"idToken":"t","fullName":"F","displayName":"D","expiresIn":60})", "unknown||F|verified" },
         }) {
        fake.set_route_override(idp_path, IdentityRouteOverride::raw(body));
        auto session = firebase_sign_in_with_google_id_token(context(), "any");
        ASSERT_TRUE(session.is_ok()) << session.error_text();
        auto const& made = session.value();
        EXPECT_EQ(made.uid + "|" + made.email + "|" + made.display_name.value_or("none") + "|"
                + (made.email_verified ? "verified" : "unverified"),
            check);
        // Holds for the third body too: its expiresIn of 60 does not shorten the hour.
        EXPECT_EQ(made.expires_at_ms - made.signed_in_at_ms, 3'600'000);
        EXPECT_EQ(stored()->refresh_token, std::nullopt);
    }

    // The session from the loop's last round, which none of the failures below may replace.
    auto before = stored();
    // Without this the raw body from the loop would still answer, and the unknown token would seem
    // to succeed.
    fake.clear_route_overrides();
    EXPECT_EQ(firebase_sign_in_with_google_id_token(context(), "unknown-google-token").error_text(),
        "Authentication error (400): INVALID_IDP_RESPONSE : Invalid Idp Response");
    // The body stops inside the string after 15 bytes, which is the position the error names.
    fake.set_route_override(idp_path, IdentityRouteOverride::raw(R"({"idToken":"cut)"));
    EXPECT_EQ(firebase_sign_in_with_google_id_token(context(), "any").error_text(),
        "Invalid Firebase IdP JSON: unexpected end of input at byte 15");
    fake.set_route_override(idp_path, IdentityRouteOverride::raw(R"({"refreshToken":"r"})"));
    EXPECT_EQ(firebase_sign_in_with_google_id_token(context(), "any").error_text(),
        "Missing idToken from Firebase IdP response");
    endpoints.identity = "http://127.0.0.1:" + std::to_string(closed_port());
    auto unreachable = firebase_sign_in_with_google_id_token(context(), "secret-google-token");
    EXPECT_TRUE(unreachable.error_text().starts_with("Firebase IdP sign-in failed: ")) << unreachable.error_text();
    // The connection error is passed on after the prefix, so this makes sure the token is not
    // carried along with it.
    EXPECT_EQ(unreachable.error_text().find("secret-google-token"), std::string::npos);
    EXPECT_EQ(stored(), before);
}
