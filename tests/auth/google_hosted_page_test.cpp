#include "auth/google_hosted_page.h"

#include "google_fixture.h"
#include "support/golden.h"
#include "support/raw_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <regex>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

std::string const state = std::string(32, 'a') + std::string(32, 'b');

FirebaseConfig page_config()
{
    FirebaseConfig config;
    config.project_id = "vorsel-test";
    config.api_key = "AIzaSyFakeWebApiKey-0123456789abcdefghi";
    config.auth_domain = "vorsel-test.firebaseapp.example";
    config.app_id = "1:123456789012:web:0123456789abcdef012345";
    config.google_client_id = "never-on-the-page.apps.example";
    config.google_client_secret = "never-on-the-page-secret";
    return config;
}

LoopbackHttpRequest request(std::string method, std::string path, std::string body = "")
{
    return { std::move(method), std::move(path), std::move(body) };
}

} // namespace

TEST(HostedSignInPage, renders_the_golden_page_with_its_values_inserted)
{
    auto page = render_hosted_sign_in_page(page_config(), state);
    EXPECT_EQ(page, read_test_file("auth/golden/hosted_sign_in_page.html"));
    EXPECT_EQ(page_expected_state(page), state);
    // The Google client id and secret are not the page's business.
    EXPECT_EQ(page.find("never-on-the-page"), std::string::npos);
}

TEST(HostedSignInPage, with_the_emulator_the_page_signs_in_there)
{
    auto page = render_hosted_sign_in_page(page_config(), state, "127.0.0.1:9099");
    auto clean = render_hosted_sign_in_page(page_config(), state);
    EXPECT_EQ(clean.find("connectAuthEmulator"), std::string::npos);
    auto connect = page.find(R"(connectAuthEmulator(auth, "http://127.0.0.1:9099", { disableWarnings: true });)");
    ASSERT_NE(connect, std::string::npos);
    // Before the buttons can sign in anywhere.
    EXPECT_LT(page.find("const auth = getAuth(app);"), connect);
    EXPECT_LT(connect, page.find("googleBtn.addEventListener"));
    EXPECT_EQ(page_expected_state(page), state);
}

TEST(HostedSignInPage, an_inserted_value_can_never_close_the_script)
{
    auto config = page_config();
    config.auth_domain = "</script><script>alert(1)</script>";
    config.app_id = "<!--";
    auto hostile_state = "\"</script><img src=x>";
    auto page = render_hosted_sign_in_page(config, hostile_state);
    auto clean = render_hosted_sign_in_page(page_config(), state);
    // Every "<" on the page is one of the page's own.
    EXPECT_EQ(std::count(page.begin(), page.end(), '<'), std::count(clean.begin(), clean.end(), '<'));
    EXPECT_EQ(page.find("</script><script>"), std::string::npos);
    EXPECT_NE(page.find(R"("authDomain":"\u003c/script>\u003cscript>alert(1)\u003c/script>")"), std::string::npos);
    // The escapes still read back as the values.
    EXPECT_EQ(page_expected_state(page), hostile_state);
}

TEST(HostedSignInPage, routes_each_request_by_method_path_and_state)
{
    std::string const page = "<p>page</p>";
    auto html = [](std::string const& status, std::string const& body) {
        return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    };
    auto empty = [](std::string const& status) {
        return "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    };
    std::string const refused = html("403 Forbidden", "Invalid session state.");
    std::string const refused_completion = "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: "
                                           "32\r\nConnection: close\r\n\r\nInvalid state or missing idToken";
    std::string const accepted
        = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
          "{\"ok\":true}";
    auto completion = [](std::string const& body) { return request("POST", "/auth/complete", body); };
    std::string const good = R"({"state":")" + state + R"(","idToken":"id-1","refreshToken":null})";

    using Outcome = HostedPageRoute::Outcome;
    struct Case {
        std::string name;
        LoopbackHttpRequest request;
        std::string answer;
        Outcome outcome;
    };
    std::vector<Case> const cases {
        { "the page", request("GET", "/auth/google?state=" + state), html("200 OK", page), Outcome::KeepWaiting },
        { "the page again, first state pair counts", request("GET", "/auth/google?state=" + state + "&state=x"),
            html("200 OK", page), Outcome::KeepWaiting },
        { "the page with another state", request("GET", "/auth/google?state=x&state=" + state), refused,
            Outcome::KeepWaiting },
        { "the page without a state", request("GET", "/auth/google"), refused, Outcome::KeepWaiting },
        { "a path in another case", request("GET", "/Auth/Google?state=" + state), empty("204 No Content"),
            Outcome::KeepWaiting },
        { "HEAD of the page", request("HEAD", "/auth/google?state=" + state), empty("204 No Content"),
            Outcome::KeepWaiting },
        { "an icon", request("GET", "/favicon.ico"), empty("204 No Content"), Outcome::KeepWaiting },
        { "a target that is no URL", request("GET", "//[::"), empty("204 No Content"), Outcome::KeepWaiting },
        { "cancel without the state", request("POST", "/auth/cancel?state=x"), refused, Outcome::KeepWaiting },
        { "cancel", request("POST", "/auth/cancel?state=" + state), empty("200 OK"), Outcome::Cancelled },
        { "completion, malformed", completion("{\"state\":"), refused_completion, Outcome::KeepWaiting },
        { "completion, another state", completion(R"({"state":"x","idToken":"id-1"})"), refused_completion,
            Outcome::KeepWaiting },
        { "completion, blank idToken", completion(R"({"state":")" + state + R"(","idToken":" \t"})"),
            refused_completion, Outcome::KeepWaiting },
        { "completion, no idToken", completion(R"({"state":")" + state + R"("})"), refused_completion,
            Outcome::KeepWaiting },
        { "completion, a member twice", completion(R"({"state":")" + state + R"(","idToken":"a","idToken":"b"})"),
            refused_completion, Outcome::KeepWaiting },
        { "completion, a refresh token of the wrong kind",
            completion(R"({"state":")" + state + R"(","idToken":"a","refreshToken":7})"), refused_completion,
            Outcome::KeepWaiting },
        { "completion by GET", request("GET", "/auth/complete"), empty("204 No Content"), Outcome::KeepWaiting },
        { "completion", completion(good), accepted, Outcome::Completed },
    };
    for (auto const& test : cases) {
        auto route = route_hosted_page_request(test.request, state, page);
        EXPECT_EQ(route.handled.answer, test.answer) << test.name;
        EXPECT_EQ(route.outcome, test.outcome) << test.name;
        EXPECT_EQ(route.handled.finished, test.outcome != Outcome::KeepWaiting) << test.name;
    }
    auto done = route_hosted_page_request(
        completion(R"({"idToken":"id-2","extra":1,"refreshToken":"r-2","state":")" + state + R"("})"), state, page);
    ASSERT_TRUE(done.payload);
    EXPECT_EQ(done.payload->id_token, "id-2");
    EXPECT_EQ(done.payload->refresh_token, "r-2");
}

TEST(HostedSignInPage, binds_both_loopback_addresses_on_one_port_and_moves_off_a_taken_ipv6_port)
{
    auto pair = bind_localhost_listeners();
    ASSERT_TRUE(pair.is_ok()) << pair.error_text();
    if (!pair.value().ipv6)
        GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_EQ(pair.value().ipv4.local_port().value(), pair.value().port);
    EXPECT_EQ(pair.value().ipv6->local_port().value(), pair.value().port);

    // Another program holds [::1] on a port whose 127.0.0.1 is free.
    auto probe = LoopbackListener::bind(LoopbackAddress::IPv4, 0).release_value();
    auto taken_port = probe.local_port().value();
    probe = LoopbackListener::bind(LoopbackAddress::IPv4, 0).release_value();
    auto squatter = LoopbackListener::bind(LoopbackAddress::IPv6, taken_port);
    ASSERT_TRUE(squatter.is_ok()) << squatter.error_text();
    auto moved = bind_localhost_listeners(taken_port);
    ASSERT_TRUE(moved.is_ok()) << moved.error_text();
    EXPECT_NE(moved.value().port, taken_port);
    EXPECT_TRUE(moved.value().ipv6);
    // The squatter keeps its port, and ours is free again.
    EXPECT_TRUE(LoopbackListener::bind(LoopbackAddress::IPv4, taken_port).is_ok());
}

class HostedSignIn : public GoogleFlowTest {
protected:
    HostedSignIn()
    {
        config.google_client_secret = "";
        web_tokens = fake.sign_in_on_the_web("ada@gmail.example");
        browser.options.id_token = web_tokens.id_token;
        browser.options.refresh_token = web_tokens.refresh_token;
    }

    FakeIdentityService::WebTokens web_tokens;
};

TEST_F(HostedSignIn, signs_in_with_the_posted_tokens_after_the_lookup_even_behind_a_stray_connection)
{
    browser.options.plan = FakeBrowserPlan::StrayFirst;
    auto started = std::chrono::steady_clock::now();
    auto session = firebase_hosted_google_loopback(context(), browser.opener());
    ASSERT_TRUE(session.is_ok()) << session.error_text();
    // The idle connection did not hold the completion up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(session.value().email, "ada@gmail.example");
    EXPECT_EQ(session.value().display_name, "Ada Lovelace");
    EXPECT_TRUE(session.value().email_verified);
    EXPECT_EQ(session.value().provider_id, "google.com");
    EXPECT_EQ(session.value().expires_at_ms - session.value().signed_in_at_ms, 3'600'000);
    EXPECT_EQ(stored(), (StoredAuthTokens {
                            session.value(), web_tokens.id_token, web_tokens.refresh_token, SessionIssuer { "fake-project", std::nullopt } }));
    auto lookups = fake.account_requests("lookup");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].body, R"({"idToken":")" + web_tokens.id_token + R"("})");

    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_TRUE(std::regex_match(browser.opened[0], std::regex(R"(http://localhost:\d+/auth/google\?state=[0-9a-f]{64})")))
        << browser.opened[0];
    auto const& visit = browser.finish();
    ASSERT_EQ(visit.steps.size(), 3u) << visit.problem;
    EXPECT_EQ(visit.steps[0].status, 403); // the stray request, without the state
    EXPECT_EQ(visit.steps[1].status, 200);
    EXPECT_EQ(visit.steps[2].body, R"({"ok":true})");
}

TEST_F(HostedSignIn, a_cancel_a_forged_state_and_a_failed_lookup_end_as_they_should)
{
    ASSERT_TRUE(continue_offline(vault).is_ok());
    auto before = stored();

    browser.options.plan = FakeBrowserPlan::Cancel;
    expect_failure(firebase_hosted_google_loopback(context(), browser.opener()),
        FailureCase { "cancel", IdentityRouteOverride {}, "Google sign-in cancelled in browser." }, before);
    EXPECT_EQ(browser.finish().steps.back().status, 200);

    InProcessBrowser forger;
    forger.options = browser.options;
    forger.options.plan = FakeBrowserPlan::WrongState;
    endpoints.browser_sign_in_wait = std::chrono::milliseconds(1500);
    expect_failure(firebase_hosted_google_loopback(context(), forger.opener()),
        FailureCase { "forged state", IdentityRouteOverride {}, "Timed out waiting for Google sign-in in browser (180s)." },
        before);
    auto const& forged = forger.finish();
    ASSERT_EQ(forged.steps.size(), 4u) << forged.problem;
    for (std::size_t step = 1; step < 4; ++step)
        EXPECT_EQ(forged.steps[step].status, 403) << step;
    EXPECT_EQ(fake.account_requests("lookup").size(), 0u);

    endpoints.browser_sign_in_wait = std::chrono::seconds(10);
    fake.set_route_override("/v1/accounts:lookup", IdentityRouteOverride::failing("INVALID_ID_TOKEN"));
    InProcessBrowser completer;
    completer.options = browser.options;
    completer.options.plan = FakeBrowserPlan::Complete;
    auto refused = firebase_hosted_google_loopback(context(), completer.opener());
    expect_failure(refused, FailureCase { "lookup refused", IdentityRouteOverride {}, "Authentication error (400): INVALID_ID_TOKEN" }, before);
    // The page reported success; only the command's reply tells the truth.
    EXPECT_EQ(completer.finish().steps.back().body, R"({"ok":true})");
}

TEST_F(HostedSignIn, the_lookup_answer_is_read_by_its_rules)
{
    struct Case {
        std::string name;
        std::optional<std::string> answer; // a raw 2xx body; nothing for the fake's own
        std::string expected;              // "uid|email|name|verified" or the error
    };
    std::vector<Case> const cases {
        { "the fake's own answer", std::nullopt, "|ada@gmail.example|Ada Lovelace|verified" },
        { "an empty name and no verification flag", R"({"users":[{"localId":"u1","displayName":""}]})",
            "u1||none|verified" },
        { "explicitly unverified", R"({"users":[{"localId":"u2","email":"e@x","emailVerified":false}]})",
            "u2|e@x|none|unverified" },
        { "no users", R"({"users":[]})", "Google account lookup returned no verified user." },
        { "users of the wrong kind", R"({"users":{}})", "Google account lookup returned no verified user." },
        { "no uid", R"({"users":[{"localId":7}]})", "Verified Firebase user missing uid." },
        { "not JSON", "{", "Invalid Firebase lookup JSON: unexpected end of input" },
    };
    for (auto const& test : cases) {
        fake.clear_route_overrides();
        if (test.answer)
            fake.set_route_override("/v1/accounts:lookup", IdentityRouteOverride::raw(*test.answer));
        auto session = verify_and_store_firebase_google_token(context(), { state, web_tokens.id_token, std::nullopt });
        std::string got = session.is_error() ? session.error_text()
                                             : (test.answer ? session.value().uid : "") + "|" + session.value().email
                + "|" + session.value().display_name.value_or("none") + "|"
                + (session.value().email_verified ? "verified" : "unverified");
        EXPECT_TRUE(got.starts_with(test.expected)) << test.name << ": " << got;
        expect_no_secret_in(got, test.name);
    }
    endpoints.identity = "http://127.0.0.1:" + std::to_string(closed_port());
    auto unreachable = verify_and_store_firebase_google_token(context(), { state, web_tokens.id_token, std::nullopt });
    EXPECT_TRUE(unreachable.error_text().starts_with("Network error verifying Google sign-in: "))
        << unreachable.error_text();
}
