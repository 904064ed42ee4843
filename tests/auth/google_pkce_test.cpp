/*
 * Tests the desktop Google sign-in from its parts up to the whole flow. The PKCE values and the
 * consent URL are checked as plain data, then the loopback callback is driven over raw
 * connections, and last the complete flow runs with an in-process browser against fake Google and
 * identity servers. In the callback tests the waiting function blocks, so it runs on its own
 * thread while the test plays the browser; its outcome may be read only after that thread is
 * joined. The pages the user sees are compared byte for byte.
 */
#include "auth/google_pkce.h"

#include "google_fixture.h"
#include "platform/crypto.h"
#include "support/raw_connection.h"

#include <gtest/gtest.h>

#include <regex>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

// This and the three bodies below are compared with the whole answer, so any change to a page's
// wording or style has to be made here as well.
std::string const cancelled_body
    = "<html><body style='background:#09090B;color:#F4F4F5;font-family:sans-serif;padding:40px'><h2>Sign-In "
      "Cancelled or Denied</h2><p>You may close this tab and return to Vorsel Doror.</p></body></html>";
std::string const mismatch_body
    = "<html><body style='background:#09090B;color:#FF4567;font-family:sans-serif;padding:40px'><h2>Security "
      "Verification Failed</h2><p>OAuth CSRF state mismatch.</p></body></html>";
std::string const signed_in_body
    = "<html><body style='background:#09090B;color:#F4F4F5;font-family:sans-serif;padding:40px'><h2 "
      "style='color:#C6F56B'>Vorsel Doror Signed In</h2><p>Authentication succeeded. You can close this window and "
      "return to Vorsel Doror.</p></body></html>";
std::string const missing_code_body
    = "<html><body style='background:#09090B;color:#F4F4F5;font-family:sans-serif;padding:40px'><h2>Missing "
      "Authorization Code</h2></body></html>";

// Builds the complete response, not just the body: the order and spelling of the headers are part
// of the comparison, and Content-Length follows from the body.
std::string page(std::string const& status, std::string const& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Has the shape of a generated state, 32 hex digits, but is fixed so that expected URLs and
// callbacks can be written out.
std::string const state = "0123456789abcdef0123456789abcdef";

// Runs await_loopback_oauth_code on a fresh listener while a client sends
// each request on its own connection; the answers come back in order.
struct CallbackRun {
    // Holds fewer entries than there were targets if a connection or send failed, so comparing the
    // whole list also reveals that.
    std::vector<std::string> answers;
    Result<std::string> outcome = Error("not run");
};

// The wait covers the whole run, not each request.
CallbackRun run_callback(std::vector<std::string> const& targets, std::chrono::milliseconds wait)
{
    // Port 0 lets the system pick a free port. Binding happens before the thread starts, so the
    // port is known and clients can connect at once.
    auto listener = LoopbackListener::bind(LoopbackAddress::IPv4, 0).release_value();
    int port = listener.local_port().value();
    CallbackRun run;
    // The thread writes only outcome and this function only answers, so the two share run without
    // a lock until the join.
    std::thread waiter([&] {
        run.outcome = await_loopback_oauth_code(listener, state, std::chrono::steady_clock::now() + wait);
    });
    for (auto const& target : targets) {
        auto connection = RawConnection::open(port);
        // Leaves the loop rather than the function, because the thread must still be joined:
        // destroying a joinable std::thread ends the program.
        if (!connection || !connection->send(raw_get(target)))
            break;
        // Reading to the end before the next connection opens keeps the answers in the order of
        // the targets.
        run.answers.push_back(connection->read_until_closed());
    }
    // Returns once a request has settled the outcome, or at the deadline when none did.
    waiter.join();
    return run;
}

} // namespace

TEST(GooglePkce, the_challenge_matches_the_rfc_and_an_independent_encoder)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
        "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Many random verifiers give digests that exercise the whole base64url alphabet, which one
    // fixed example cannot.
    for (int round = 0; round < 50; ++round) {
        auto verifier = random_uuid_hex() + random_uuid_hex();
        auto challenge = pkce_challenge(verifier);
        ASSERT_EQ(challenge, FakeGoogleOAuth::s256(verifier)) << verifier;
        // A SHA-256 digest has 256 bits, and at 6 bits a character that takes 43 characters when
        // no padding is added.
        ASSERT_EQ(challenge.size(), 43u);
    }
}

TEST(GooglePkce, fresh_values_have_their_shapes_and_the_url_its_pairs_in_order)
{
    // Two sets are made so that the checks below can tell fresh values from constant ones.
    auto first = make_pkce_values();
    auto second = make_pkce_values();
    EXPECT_TRUE(std::regex_match(first.verifier, std::regex("[0-9a-f]{64}"))) << first.verifier;
    EXPECT_TRUE(std::regex_match(first.state, std::regex("[0-9a-f]{32}"))) << first.state;
    EXPECT_EQ(first.challenge, pkce_challenge(first.verifier));
    EXPECT_NE(first.verifier, second.verifier);
    EXPECT_NE(first.state, second.state);

    IdentityEndpoints endpoints;
    // The challenge is a given text and not derived from "v": the URL must carry it unchanged, and
    // the verifier must not appear in it.
    PkceValues pkce { "v", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGSuIQ8XqM", state };
    // The pairs are form-encoded: the space in "id 1.apps" becomes +, while the colons and slashes
    // of the redirect URI become %3A and %2F.
    EXPECT_EQ(google_authorization_url(endpoints, "id 1.apps", loopback_redirect_uri(49152), pkce),
        "https://accounts.google.com/o/oauth2/v2/auth?client_id=id+1.apps"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fauth%2Fcallback&response_type=code"
        "&scope=openid+email+profile&state=0123456789abcdef0123456789abcdef"
        "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGSuIQ8XqM&code_challenge_method=S256"
        "&prompt=select_account");
}

TEST(GooglePkce, the_callback_checks_the_state_first_and_keeps_waiting_for_the_right_one)
{
    struct Case {
        std::string name;
        std::vector<std::string> targets;
        std::vector<std::string> answers;
        std::string outcome; // "code:" + the code, or the error text
    };
    std::string const right = "state=" + state;
    // A request without the exact state gets a 403 and the wait goes on, whatever its path or
    // parameters; the first one with the right state ends it. An error then wins over a code sent
    // beside it. The code is percent-decoded, 4%2F0Ab giving 4/0Ab, and for a repeated parameter
    // the last value counts, so code=first&code= yields an empty code and still succeeds. The
    // state with an extra 0 shows that a matching prefix is not enough.
    std::vector<Case> const cases {
        { "a wrong state, then the right one", { "/auth/callback?state=guess&code=x", "/auth/callback?code=4%2F0Ab&" + right },
            { page("403 Forbidden", mismatch_body), page("200 OK", signed_in_body) }, "code:4/0Ab" },
        { "an error without the state cannot end the sign-in",
            { "/auth/callback?error=evil", "/favicon.ico", "/auth/callback?error=access_denied&" + right + "&code=c" },
            { page("403 Forbidden", mismatch_body), page("403 Forbidden", mismatch_body),
                page("400 Bad Request", cancelled_body) },
            "Google sign-in returned error: access_denied" },
        { "the right state without a code", { "/auth/callback?" + right },
            { page("400 Bad Request", missing_code_body) }, "OAuth callback did not contain a code." },
        { "an empty code is a code; the last of two counts", { "/auth/callback?code=first&code=&" + right },
            { page("200 OK", signed_in_body) }, "code:" },
        { "only wrong states until the time-out", { "/auth/callback", "/auth/callback?state=" + state + "0" },
            { page("403 Forbidden", mismatch_body), page("403 Forbidden", mismatch_body) },
            "Timed out waiting for Google sign-in in browser (180s)." },
    };
    for (auto const& test : cases) {
        // Short enough for the time-out case to run to its end. The error says 180s all the same,
        // since that text does not follow the actual wait.
        auto run = run_callback(test.targets, std::chrono::milliseconds(1500));
        EXPECT_EQ(run.answers, test.answers) << test.name;
        // The prefix keeps an empty code, "code:", distinct from an error text.
        auto outcome = run.outcome.is_ok() ? "code:" + run.outcome.value() : run.outcome.error_text();
        EXPECT_EQ(outcome, test.outcome) << test.name;
    }
    // Pins the lengths of the expected texts themselves, so a slip in editing them shows up apart
    // from what the listener sends.
    EXPECT_EQ(cancelled_body.size(), 196u);
    EXPECT_EQ(mismatch_body.size(), 173u);
    EXPECT_EQ(signed_in_body.size(), 242u);
    EXPECT_EQ(missing_code_body.size(), 138u);
}

TEST(GooglePkce, a_speculative_connection_and_a_split_request_line_do_not_break_the_callback)
{
    auto listener = LoopbackListener::bind(LoopbackAddress::IPv4, 0).release_value();
    int port = listener.local_port().value();
    Result<std::string> outcome = Error("not run");
    std::thread waiter([&] {
        outcome = await_loopback_oauth_code(listener, state, std::chrono::steady_clock::now() + std::chrono::seconds(8));
    });
    // Opened first and left silent while the other connection is served; a listener that waited
    // for it to speak would never reach the real request in time.
    auto speculative = RawConnection::open(port);
    auto real = RawConnection::open(port);
    ASSERT_TRUE(speculative && real);
    auto request = raw_get("/auth/callback?code=the-code&state=" + state);
    // If the request begins "GET /auth/callback", 12 bytes end at "GET /auth/ca", in the middle of
    // the path. The pause below makes it likely that the listener reads the two parts separately,
    // so it has to collect input until the line is complete.
    ASSERT_TRUE(real->send(request.substr(0, 12)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(real->send(request.substr(12)));
    EXPECT_EQ(real->read_until_closed(), page("200 OK", signed_in_body));
    waiter.join();
    ASSERT_TRUE(outcome.is_ok()) << outcome.error_text();
    EXPECT_EQ(outcome.value(), "the-code");
}

class GooglePkceFlow : public GoogleFlowTest { };

TEST_F(GooglePkceFlow, signs_in_through_consent_callback_and_exchange)
{
    auto session = firebase_google_desktop_pkce(context(), browser.opener());
    ASSERT_TRUE(session.is_ok()) << session.error_text();
    EXPECT_EQ(session.value().email, "ada@gmail.example");
    EXPECT_EQ(session.value().provider_id, "google.com");
    EXPECT_EQ(stored()->session, session.value());

    auto const& visit = browser.finish();
    // The consent page's redirect is the first step and the loopback callback the second. ASSERT
    // stops the test here, because the lines below index both.
    ASSERT_EQ(visit.steps.size(), 2u) << visit.problem;
    EXPECT_EQ(visit.steps[0].status, 302);
    EXPECT_EQ(visit.steps[1].status, 200);
    EXPECT_EQ(visit.steps[1].body, signed_in_body);

    // The consent request and the exchange name the same redirect URI; the
    // fake redeemed the code only because the verifier matched the challenge.
    auto consent = google.authorization_requests();
    auto exchange = google.token_requests();
    ASSERT_EQ(consent.size(), 1u);
    ASSERT_EQ(exchange.size(), 1u);
    // Decoding keeps the pairs in the order sent, and the checks below pick them by position:
    // asked[1] is the redirect URI of the consent URL, sent[1] the code and sent[4] the redirect
    // URI of the exchange. Adding or moving a parameter shifts these numbers.
    auto asked = form_urldecode(consent[0].query);
    auto sent = form_urldecode(exchange[0].body);
    std::vector<std::string> names;
    for (auto const& [name, value] : sent)
        names.push_back(name);
    EXPECT_EQ(names,
        (std::vector<std::string> { "client_id", "code", "code_verifier", "grant_type", "redirect_uri",
            "client_secret" }));
    EXPECT_EQ(sent[4].second, asked[1].second);
    EXPECT_TRUE(std::regex_match(asked[1].second, std::regex(R"(http://127\.0\.0\.1:\d+/auth/callback)")));
    // Both sides are decoded, so a code that was escaped wrongly on its way through the redirect
    // or the exchange would differ here.
    EXPECT_EQ(sent[1].second, google.issued_codes().at(0));
    EXPECT_EQ(exchange[0].header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(GooglePkceFlow, each_failure_gives_its_text_keeps_the_session_and_shows_no_secret)
{
    ASSERT_TRUE(continue_offline(vault).is_ok());
    // Taken once, before any case runs, so each failure is held against the same session.
    auto before = stored();
    struct Case {
        std::string name;
        // The lambdas capture the fixture and the local behaviours by reference and take effect
        // only when the loop calls them, not when the table is built.
        std::function<void()> arrange;
        // Only the start of the text is compared, which is why the unreachable endpoint's entry
        // can stop before the system's own wording.
        std::string error;
    };
    // Status stays 200 here and in the next one, so these two fail on reading the answer; the
    // third fails on its status.
    FakeBehaviour not_json;
    not_json.raw_body = "<html>oops</html>";
    FakeBehaviour no_id_token;
    no_id_token.raw_body = R"({"access_token":"ya29.x","expires_in":3599})";
    FakeBehaviour server_error;
    server_error.status = 500;
    server_error.error_body = R"({"error":"internal_failure"})";
    std::vector<Case> const cases {
        { "consent denied", [&] { google.deny_with("access_denied"); },
            "Google sign-in returned error: access_denied" },
        { "a wrong client secret", [&] { config.google_client_secret = "GOCSPX-wrong"; },
            "Google OAuth token exchange rejected (401)." },
        { "a server error", [&] { google.set_token_behaviour(server_error); },
            "Google OAuth token exchange rejected (500)." },
        { "not JSON", [&] { google.set_token_behaviour(not_json); }, "Invalid Google token JSON: syntax error" },
        { "no id_token", [&] { google.set_token_behaviour(no_id_token); }, "Google token response missing id_token" },
        { "an unreachable token endpoint",
            [&] { endpoints.google_token = "http://127.0.0.1:" + std::to_string(closed_port()); },
            "Google token exchange failed: " },
        { "a Google token the identity service refuses",
            [&] {
                // Google's part succeeds in this case; the failure comes from the last step, when
                // its token is handed to the identity service.
                fake.set_route_override("/v1/accounts:signInWithIdp",
                    IdentityRouteOverride::failing("INVALID_IDP_RESPONSE : Invalid Idp Response"));
            },
            "Authentication error (400): INVALID_IDP_RESPONSE : Invalid Idp Response" },
        { "a browser that never comes back",
            [&] {
                browser.options.plan = FakeBrowserPlan::Ignore;
                // Shortens the wait from seconds to 300 ms so the case ends quickly.
                endpoints.browser_sign_in_wait = std::chrono::milliseconds(300);
            },
            "Timed out waiting for Google sign-in in browser (180s)." },
    };
    for (auto const& test : cases) {
        // Has to come before the browser options are copied and context() is built, since a case
        // may change either.
        test.arrange();
        InProcessBrowser run_browser;
        run_browser.options = browser.options;
        auto session = firebase_google_desktop_pkce(context(), run_browser.opener());
        run_browser.finish();
        // The override in this FailureCase is a filler that expect_failure does not read; the
        // case's own arrange has already set up the trouble.
        expect_failure(session, FailureCase { test.name, IdentityRouteOverride {}, test.error }, before);
        // A failed ASSERT inside expect_failure leaves only that helper, so a session that
        // unexpectedly succeeded still gets this far and has no error text to search.
        if (session.is_error())
            expect_no_secret_in(session.error_text(), test.name);
        // Back to a working setup for the next case.
        config.google_client_secret = client_secret;
        // Undoes what any case may have changed, whichever one just ran. A new case that touches
        // another setting needs its reset here, or it leaks into the cases after it.
        endpoints.google_token = google.origin();
        endpoints.browser_sign_in_wait = std::chrono::seconds(10);
        browser.options.plan = FakeBrowserPlan::Complete;
        fake.clear_route_overrides();
        google.answer_normally();
    }

    // The opener itself fails here, and its error must come back word for word: this check is for
    // equality, not for a prefix.
    auto refused = firebase_google_desktop_pkce(
        context(), [](std::string const&) -> Result<void> { return Error("Failed opening system browser: gone"); });
    EXPECT_EQ(refused.error_text(), "Failed opening system browser: gone");
}
