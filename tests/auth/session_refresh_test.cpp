/*
 * Follows a saved session through a refresh against the fake identity service and compares the
 * vault's record before and after. A test first signs in by email to get a real record, then
 * scripts the token endpoint's answers through route overrides and calls the refresh. The rules
 * checked are that a success changes only the expiry, the verified flag and the tokens, that a
 * failure changes nothing, and that a token goes only to the service that issued it. Request
 * counts taken after the sign-in show whether anything was sent.
 */
#include "auth/session_refresh.h"

#include "auth/email_auth.h"
#include "id_tokens.h"
#include "identity_fixture.h"
#include "platform/elapsed.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

constexpr char const* token_path = "/v1/token";

class SessionRefresh : public IdentityFlowTest {
protected:
    // Goes through the real email sign-in, so the vault holds a record as the application writes
    // it. A failed ASSERT leaves only this helper, and the calling test runs on.
    void sign_in()
    {
        fake.add_account("ada@example.com", "secret-pw", false);
        auto session = firebase_sign_in_email(context(), "ada@example.com", "secret-pw");
        ASSERT_TRUE(session.is_ok()) << session.error_text();
    }
};

} // namespace

TEST_F(SessionRefresh, trades_the_refresh_token_and_moves_only_expiry_verification_and_tokens)
{
    sign_in();
    auto before = stored().value();
    // Changed at the service after the sign-in, so the stored record can learn of it only through
    // the refresh.
    fake.set_email_verified("ada@example.com", true);
    // Expiry is kept in milliseconds; without a pause both could fall in the same one and the
    // strict comparison below would fail.
    std::this_thread::sleep_for(5ms);

    auto refreshed = firebase_refresh_session(context());
    ASSERT_TRUE(refreshed.is_ok()) << refreshed.error_text();
    auto request = fake.securetoken().last_request();
    EXPECT_EQ(request.path, "/v1/token");
    EXPECT_EQ(request.query, std::string("key=") + fake.api_key());
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, "grant_type=refresh_token&refresh_token=" + *before.refresh_token);

    auto after = stored().value();
    auto issued = fake.issued_tokens();
    // The fake lists the tokens in the order it issued them, so the refresh's ID token is next to
    // last and its refresh token is last.
    EXPECT_EQ(after.id_token, issued[issued.size() - 2]);
    EXPECT_EQ(after.refresh_token, issued.back());
    EXPECT_TRUE(after.session.email_verified);
    EXPECT_EQ(after.session.signed_in_at_ms, before.session.signed_in_at_ms);
    EXPECT_GT(after.session.expires_at_ms, before.session.expires_at_ms);
    // Starts from the old session and applies only the permitted changes, so a change to another
    // compared field fails the test.
    auto expected = before.session;
    expected.email_verified = true;
    expected.expires_at_ms = after.session.expires_at_ms;
    EXPECT_EQ(after.session, expected);
    EXPECT_EQ(refreshed.value(), after.session);

    // No refresh_token in the answer keeps the stored one; a numeric
    // expires_in means one hour; a failed lookup means not verified.
    fake.set_route_override(token_path, IdentityRouteOverride::raw(R"({"id_token":"new-id","expires_in":60})"));
    fake.set_route_override("/v1/accounts:lookup", IdentityRouteOverride::answering(503, ""));
    // The expiry is counted from some moment inside the call, so the clock is read on both sides
    // of it. Taking the numeric 60 at its word would give only 60'000 ms and miss the lower bound.
    auto started = unix_now_ms();
    auto again = firebase_refresh_session(context());
    auto ended = unix_now_ms();
    ASSERT_TRUE(again.is_ok()) << again.error_text();
    EXPECT_EQ(stored()->id_token, "new-id");
    EXPECT_EQ(stored()->refresh_token, after.refresh_token);
    EXPECT_FALSE(again.value().email_verified);
    EXPECT_GE(again.value().expires_at_ms, started + 3'600'000);
    EXPECT_LE(again.value().expires_at_ms, ended + 3'600'000);
    EXPECT_EQ(again.value().signed_in_at_ms, before.session.signed_in_at_ms);
}

TEST_F(SessionRefresh, every_failure_leaves_the_stored_session_as_it_was)
{
    // The order matters: first an empty vault, then an offline record without a refresh token, and
    // only then a sign-in that replaces it.
    EXPECT_EQ(firebase_refresh_session(context()).error_text(), "No saved sign-in session found.");
    ASSERT_TRUE(continue_offline(vault).is_ok());
    EXPECT_EQ(firebase_refresh_session(context()).error_text(), "Session has no refresh token (offline preview mode).");

    sign_in();
    // Taken once and compared after each failure, so a row that alters the record shows up at
    // once.
    auto before = stored();
    using Override = IdentityRouteOverride;
    // Shorter than the 3 s stall in the last row, so that row ends in a timeout. It is set after
    // the sign-in, which keeps the longer limit.
    endpoints.request_timeout = 500ms;

    // Each text is compared as a prefix, so the stall row can end at the colon and leave the
    // transport's own wording open.
    for (auto const& failure : std::vector<FailureCase> {
             { "refused", Override::failing("INVALID_REFRESH_TOKEN"),
                 "Authentication error (400): INVALID_REFRESH_TOKEN" },
             { "disabled", Override::failing("USER_DISABLED"), "This account has been disabled by an administrator." },
             { "html", Override::answering(502, "<html>Bad Gateway</html>"), "Firebase Auth error (HTTP 502)" },
             { "not json", Override::raw("id_token=abc"),
                 "Invalid token refresh JSON: syntax error at line 1, column 1" },
             // Cut inside the new access token.
             { "truncated", Override::truncated(30), "Invalid token refresh JSON: unexpected end of input at byte 30" },
             { "no id token", Override::raw(R"({"access_token":"a","refresh_token":"r"})"),
                 "Missing refreshed id_token" },
             { "numeric id token", Override::raw(R"({"id_token":5})"), "Missing refreshed id_token" },
             { "not an object", Override::raw(R"(["id_token"])"), "Missing refreshed id_token" },
             { "stall", Override::stalled(3s), "Network error refreshing Firebase session: " },
         }) {
        fake.set_route_override(token_path, failure.override_);
        expect_failure(firebase_refresh_session(context()), failure, before);
    }

    // A key of blanks counts as missing.
    config.api_key = " ";
    EXPECT_EQ(firebase_refresh_session(context()).error_text(), "Firebase configuration missing.");
    // Only the project id and the key are needed.
    config = { "fake-project", fake.api_key(), "", "", "", "" };
    // The stall from the last row is still in force and would make this refresh time out as well.
    fake.clear_route_overrides();
    auto refreshed = firebase_refresh_session(context());
    EXPECT_TRUE(refreshed.is_ok()) << refreshed.error_text();
}

TEST_F(SessionRefresh, a_sign_out_during_the_refresh_is_not_undone)
{
    sign_in();
    fake.set_route_override(token_path, IdentityRouteOverride::stalled(500ms));

    // The async policy is needed: a deferred call would not start until get(), and the wait for
    // its request would fail.
    auto refreshing = std::async(std::launch::async, [this] { return firebase_refresh_session(context()); });
    // Once the request has arrived, the refresh has already read the old tokens, and the 500 ms
    // stall holds back the answer while the sign-out empties the vault.
    ASSERT_TRUE(fake.securetoken().wait_for_requests(1));
    ASSERT_TRUE(forget_tokens(vault).is_ok());

    auto refreshed = refreshing.get();
    ASSERT_TRUE(refreshed.is_error());
    EXPECT_EQ(refreshed.error_text(),
        "The session changed while it was being refreshed; the refreshed session was not saved.");
    // Saving without looking at the vault again would bring the signed-out session back.
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(SessionRefresh, a_session_of_another_service_sends_no_token_and_an_old_record_is_upgraded)
{
    sign_in();
    auto made = stored().value();
    // The sign-in has made requests of its own, so later checks compare with this count and not
    // with zero.
    auto requests = fake.identity().request_count() + fake.securetoken().request_count();

    // The same record seen through the emulator: neither refresh nor resend
    // sends a token anywhere.
    endpoints.emulator_host = "127.0.0.1:9099";
    auto text = "The saved sign-in is for project fake-project; sign in again for the local test emulator at "
                "127.0.0.1:9099 (project fake-project).";
    EXPECT_EQ(firebase_refresh_session(context()).error_text(), text);
    EXPECT_EQ(firebase_resend_verification(context()).error_text(), text);
    EXPECT_EQ(fake.identity().request_count() + fake.securetoken().request_count(), requests);
    EXPECT_EQ(stored(), made);

    // A record stored before issuers were kept goes only to the project its
    // ID token names, and a refresh records the issuer; one whose token does
    // not say, as the fake's do not, goes nowhere.
    endpoints.emulator_host.reset();
    auto legacy = made;
    legacy.issuer.reset();
    ASSERT_TRUE(persist_tokens(vault, legacy).is_ok());
    EXPECT_EQ(firebase_refresh_session(context()).error_text(),
        "The saved sign-in cannot be used: its ID token is not a JWT; sign in again.");
    legacy.id_token = service_id_token("another-project");
    ASSERT_TRUE(persist_tokens(vault, legacy).is_ok());
    EXPECT_EQ(firebase_resend_verification(context()).error_text(),
        "The saved sign-in is for project another-project; sign in again for project fake-project.");
    // Neither the two calls under the emulator nor the two with the older record have sent a
    // request.
    EXPECT_EQ(fake.identity().request_count() + fake.securetoken().request_count(), requests);

    legacy.id_token = service_id_token("fake-project");
    ASSERT_TRUE(persist_tokens(vault, legacy).is_ok());
    auto refreshed = firebase_refresh_session(context());
    ASSERT_TRUE(refreshed.is_ok()) << refreshed.error_text();
    // The second member is empty because no emulator was in use; the project alone identifies the
    // issuer.
    EXPECT_EQ(stored()->issuer, (SessionIssuer { "fake-project", std::nullopt }));
}
