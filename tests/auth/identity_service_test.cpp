/*
 * Pins down the helpers beneath the sign-in flows: turning an error body into a text for the user,
 * reading token lifetimes, sending one POST within size and time limits, and choosing the
 * addresses the calls go to. The parsing tests are tables of inputs and exact results, while the
 * main request test talks to a loopback server whose handlers redirect, overfill, break off or
 * stall. The address tests work on process-wide state, the emulator variable and the endpoints set
 * through the test seam, so they settle the variable first and reset the seam before they end.
 */
#include "auth/identity_endpoints_test_seam.h"
#include "auth/identity_service.h"

#include "support/loopback_server.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <limits>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

// The code is pasted in without escaping, so it must not hold a quote or a backslash, or the body
// stops being the JSON the test means.
std::string code_body(std::string const& code)
{
    return R"({"error":{"code":400,"message":")" + code + R"(","errors":[]}})";
}

std::shared_ptr<HttpClient> make_client()
{
    return HttpClient::create({ "VorselDovozDesktop/test", ProxySettings {} }).release_value();
}

} // namespace

TEST(ParseFirebaseError, maps_every_code_and_falls_back_by_shape)
{
    struct Case {
        std::string body;
        std::uint16_t status;
        std::string message;
    };
    // One text for an unknown address and for a wrong password, so the message does not tell which
    // of the two was at fault.
    std::string const wrong = "Incorrect email or password.";
    // The rows fall into three groups: a known code gives its own text, an unknown one is shown
    // with the status, and a body without a string at error.message gives only the status.
    // Matching is exact and case-sensitive apart from the one prefix, so invalid_password in lower
    // case counts as unknown.
    for (auto const& [body, status, message] : std::vector<Case> {
             { code_body("EMAIL_EXISTS"), 400, "An account with this email already exists. Try signing in instead." },
             { code_body("INVALID_EMAIL"), 400, "Please enter a valid email address." },
             { code_body("WEAK_PASSWORD"), 400, "Password must be at least 6 characters long." },
             { code_body("WEAK_PASSWORD : Password should be at least 6 characters"), 400,
                 "Password must be at least 6 characters long." },
             { code_body("USER_DISABLED"), 400, "This account has been disabled by an administrator." },
             { code_body("EMAIL_NOT_FOUND"), 400, wrong },
             { code_body("INVALID_PASSWORD"), 400, wrong },
             { code_body("INVALID_LOGIN_CREDENTIALS"), 400, wrong },
             { code_body("OPERATION_NOT_ALLOWED"), 400,
                 "Email/Password sign-in is disabled in your Firebase project. Enable it in Firebase Console \u2192 "
                 "Authentication \u2192 Sign-in method." },
             { code_body("CONFIGURATION_NOT_FOUND"), 400,
                 "Firebase Authentication is not initialized yet for this project. Open Firebase Console \u2192 "
                 "Authentication \u2192 Get started." },
             { code_body("TOO_MANY_ATTEMPTS_TRY_LATER"), 429,
                 "Too many failed attempts. Please wait a few minutes and try again." },
             // Only WEAK_PASSWORD matches as a prefix.
             { code_body("TOO_MANY_ATTEMPTS_TRY_LATER : Access disabled"), 400,
                 "Authentication error (400): TOO_MANY_ATTEMPTS_TRY_LATER : Access disabled" },
             { code_body("invalid_password"), 400, "Authentication error (400): invalid_password" },
             { code_body("INVALID_ID_TOKEN"), 401, "Authentication error (401): INVALID_ID_TOKEN" },
             { "<html><body>Bad Gateway</body></html>", 502, "Firebase Auth error (HTTP 502)" },
             { "", 500, "Firebase Auth error (HTTP 500)" },
             { R"({"error":{"code":400}})", 400, "Firebase Auth error (HTTP 400)" },
             { R"({"error":{"message":7}})", 400, "Firebase Auth error (HTTP 400)" },
             { R"({"error":"EMAIL_EXISTS"})", 400, "Firebase Auth error (HTTP 400)" },
             { R"(["EMAIL_EXISTS"])", 400, "Firebase Auth error (HTTP 400)" },
         }) {
        EXPECT_EQ(parse_firebase_error(body, status), message) << body;
    }
}

TEST(TokenLifetime, reads_signed_whole_seconds_and_never_overflows_the_expiry)
{
    // The limits of the 64-bit type are themselves valid lifetimes; one step beyond either of them
    // gives no value instead of being clamped.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::optional<std::string_view> text;
        std::optional<std::int64_t> seconds;
    };
    // A sign and leading zeros are accepted, but the whole text has to be ASCII digits after that:
    // a space, a unit, a fraction or a digit of another script gives no value.
    for (auto const& [text, seconds] : std::vector<Case> {
             { "3600", 3600 },
             { "+42", 42 },
             { "-5", -5 },
             { "007", 7 },
             { "9223372036854775807", max },
             { "-9223372036854775808", min },
             { "9223372036854775808", std::nullopt },
             { "-9223372036854775809", std::nullopt },
             { "", std::nullopt },
             { "+", std::nullopt },
             { "abc", std::nullopt },
             { " 60", std::nullopt },
             { "60s", std::nullopt },
             { "1.5", std::nullopt },
             { "\xd9\xa3", std::nullopt }, // an Arabic-Indic digit
             { std::nullopt, std::nullopt },
         }) {
        EXPECT_EQ(parse_expires_in(text), seconds) << (text ? *text : "(none)");
    }

    constexpr std::int64_t now = 1'700'000'000'000;
    // The clock is in milliseconds and lifetimes are in seconds, so 3600 adds 3'600'000. A
    // negative lifetime is kept and gives an expiry in the past.
    EXPECT_EQ(expiry_after(now, 3600), now + 3'600'000);
    EXPECT_EQ(expiry_after(now, -5), now - 5000);
    // Lifetimes whose end does not fit count as the default hour.
    EXPECT_EQ(expiry_after(now, max), now + 3'600'000);
    // Here the multiplication still fits and the addition does not: max / 1000 is
    // 9223372036854775, which times 1000 ends 807 below the maximum, far less than the value of
    // now.
    EXPECT_EQ(expiry_after(now, max / 1000), now + 3'600'000);
    EXPECT_EQ(expiry_after(now, min), now + 3'600'000);

    // Only a string of digits is read. The number 120 without quotes gives the default 3600 just
    // as a missing field does, and so does an answer that is not an object.
    for (auto const& [answer, seconds] : std::vector<std::pair<char const*, std::int64_t>> {
             { R"({"expiresIn":"120"})", 120 },
             { R"({"expiresIn":120})", 3600 },
             { R"({"expiresIn":"abc"})", 3600 },
             { R"({"expiresIn":""})", 3600 },
             { R"({})", 3600 },
             { R"("120")", 3600 },
         }) {
        EXPECT_EQ(token_lifetime_seconds(Json::parse(answer), "expiresIn"), seconds) << answer;
    }
}

TEST(IdentityRequest, never_follows_a_redirect_and_reads_only_a_whole_capped_body)
{
    LoopbackServer server;
    // A client that follows a 307 repeats the POST with its body, so following this one would send
    // the password on to the address in Location.
    server.post("/redirect", [&](httplib::Request const&, httplib::Response& response) {
        response.status = 307;
        response.set_header("Location", server.url("/elsewhere"));
    });
    server.post("/elsewhere",
        [](httplib::Request const&, httplib::Response& response) { response.set_content("{}", "application/json"); });
    // One byte over the limit here and exactly the limit in the next handler, so the pair fixes on
    // which side of the boundary a body is still read.
    server.post("/huge", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(std::string(identity_body_limit + 1, 'x'), "application/json");
    });
    server.post("/limit", [](httplib::Request const&, httplib::Response& response) {
        response.status = 400;
        response.set_content(std::string(identity_body_limit, 'y'), "text/plain");
    });
    // Returning false ends the response before the chunked body is complete, so the client holds a
    // status and a body that breaks off.
    server.post("/cut", [](httplib::Request const&, httplib::Response& response) {
        response.status = 400;
        response.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
            sink.write(R"({"error":{"mess)", 16);
            return false;
        });
    });
    // The stall is far longer than the 300 ms its caller allows, so the client's timeout is what
    // ends the call.
    server.post("/stall", [&](httplib::Request const&, httplib::Response& response) {
        stall(server, 5s);
        response.set_content("{}", "application/json");
    });
    ASSERT_TRUE(server.start());
    auto client = make_client();
    auto post = [&](std::string const& path, std::chrono::milliseconds timeout = 5s) {
        return post_identity_request(*client, server.url(path), HttpBody::json(Json { { "password", "pw" } }), timeout);
    };

    auto redirected = post("/redirect");
    // The result is ok whenever an answer arrived, whatever its status; is_success is what judges
    // the status.
    ASSERT_TRUE(redirected.is_ok()) << redirected.error_text();
    EXPECT_EQ(redirected.value().status, 307);
    EXPECT_FALSE(redirected.value().is_success());
    // This count shows that the redirect was not followed, since /elsewhere would have made it
    // two. It holds only while the redirect is the first request of the test.
    EXPECT_EQ(server.request_count(), 1u);

    auto huge = post("/huge");
    ASSERT_TRUE(huge.is_ok()) << huge.error_text();
    EXPECT_EQ(huge.value().status, 200);
    // A body over the limit is dropped whole, not cut to size, and the status is still reported.
    EXPECT_EQ(huge.value().body, "");

    auto at_limit = post("/limit");
    ASSERT_TRUE(at_limit.is_ok()) << at_limit.error_text();
    EXPECT_EQ(at_limit.value().body.size(), identity_body_limit);

    auto cut = post("/cut");
    ASSERT_TRUE(cut.is_ok()) << cut.error_text();
    EXPECT_EQ(cut.value().status, 400);
    // Half a body is treated like an oversized one: the caller gets the status and an empty text,
    // so it cannot mistake a fragment for the full answer.
    EXPECT_EQ(cut.value().body, "");

    auto stalled = post("/stall", 300ms);
    ASSERT_TRUE(stalled.is_error());
    EXPECT_EQ(stalled.error_kind(), HttpErrorKind::Timeout);

    auto refused = post_identity_request(
        *client, "http://127.0.0.1:" + std::to_string(closed_port()) + "/x", HttpBody::json(Json::object()), 5s);
    EXPECT_TRUE(refused.is_error());
}

TEST(IdentityRequest, answers_and_urls_carry_the_key_form_encoded_and_errors_name_no_bytes)
{
    IdentityEndpoints endpoints;
    endpoints.identity = "http://127.0.0.1:1";
    endpoints.securetoken = "http://127.0.0.1:2";
    // Form encoding, not plain percent encoding: the space becomes a plus, the real plus becomes
    // %2B and the tilde %7E, while the star, hyphen, dot and underscore stay as they are.
    EXPECT_EQ(identity_account_url(endpoints, "signUp", "a b/+*-._~"),
        "http://127.0.0.1:1/v1/accounts:signUp?key=a+b%2F%2B*-._%7E");
    EXPECT_EQ(secure_token_url(endpoints, "k"), "http://127.0.0.1:2/v1/token?key=k");

    // The text stops inside a token, as a cut connection would leave it. The error may say where
    // parsing failed but must not quote the input, which would put part of the token into a
    // message.
    auto truncated
        = answer_json({ 200, R"({"idToken":"eyJhbGciOiJSUzI1NiJ9.secret-part)" }, "Invalid Firebase JSON response: ");
    ASSERT_TRUE(truncated.is_error());
    EXPECT_TRUE(truncated.error_text().starts_with("Invalid Firebase JSON response: unexpected end of input"))
        << truncated.error_text();
    EXPECT_EQ(truncated.error_text().find("secret"), std::string::npos) << truncated.error_text();
    EXPECT_EQ(truncated.error_text().find("eyJ"), std::string::npos) << truncated.error_text();

    auto broken = answer_json({ 200, "{\"refresh_token\":\n tok-secret}" }, "Invalid token refresh JSON: ");
    ASSERT_TRUE(broken.is_error());
    // Column 3 because the second line is a space, then a t that could begin the word true, then
    // an o that cannot follow it.
    EXPECT_EQ(broken.error_text(), "Invalid token refresh JSON: syntax error at line 2, column 3");
}

namespace {

// Falls back to default endpoints after recording a failure, so a test never takes the value of an
// error result.
IdentityEndpoints current_endpoints()
{
    auto endpoints = identity_endpoints();
    EXPECT_TRUE(endpoints.is_ok()) << endpoints.error_text();
    return endpoints.is_ok() ? endpoints.value() : IdentityEndpoints {};
}

} // namespace

TEST(IdentityEndpointsSeam, takes_only_loopback_base_urls_for_known_keys_and_changes_nothing_otherwise)
{
    ScopedEnv env;
    env.unset(identity_emulator_variable);
    auto fixed = current_endpoints();
    EXPECT_EQ(fixed.identity, "https://identitytoolkit.googleapis.com");
    EXPECT_EQ(fixed.securetoken, "https://securetoken.googleapis.com");
    // Each row breaks one rule: a host that is not loopback, even with a loopback address in its
    // path, a query, a fragment, credentials, another scheme, no scheme, or an unknown key.
    for (auto const& [key, address] : std::vector<std::pair<std::string, std::string>> {
             { "identity", "https://identitytoolkit.googleapis.com" },
             { "identity", "http://10.0.0.1:8080" },
             { "identity", "http://10.0.0.1:8080/127.0.0.1" },
             { "identity", "http://127.0.0.1:8080/?x=1" },
             { "identity", "http://127.0.0.1:8080/v1#x" },
             { "identity", "http://user:pw@127.0.0.1:8080" },
             { "identity", "ftp://127.0.0.1:8080" },
             { "identity", "127.0.0.1:8080/v1" },
             { "accounts", "http://127.0.0.1:8080" },
         }) {
        // A good securetoken address goes in with each bad one, and must not take effect either:
        // the call applies all its entries or none.
        EXPECT_TRUE(
            test_seam::set_identity_endpoints_for_testing({ { "securetoken", "http://127.0.0.1:9" }, { key, address } })
                .is_error())
            << key << " " << address;
        EXPECT_EQ(current_endpoints().securetoken, fixed.securetoken);
    }
    // A path is kept, as the parser writes it, without trailing slashes; the
    // calls append their own paths to it.
    ASSERT_TRUE(test_seam::set_identity_endpoints_for_testing(
        { { "identity", "http://127.0.0.1:8080/" },
            { "securetoken", "http://LOCALHOST:9/a/../securetoken.googleapis.com//" },
            { "google_token", "http://[::1]:9" } })
                    .is_ok());
    EXPECT_EQ(current_endpoints().identity, "http://127.0.0.1:8080");
    // The parser lower-cases the host and resolves /a/.. to nothing, and then both trailing
    // slashes go, so that appending /v1/token gives no double slash.
    EXPECT_EQ(current_endpoints().securetoken, "http://localhost:9/securetoken.googleapis.com");
    EXPECT_EQ(secure_token_url(current_endpoints(), "k"),
        "http://localhost:9/securetoken.googleapis.com/v1/token?key=k");
    EXPECT_EQ(current_endpoints().google_token, "http://[::1]:9");
    test_seam::reset_identity_endpoints_for_testing();
    EXPECT_EQ(current_endpoints().identity, fixed.identity);
}

TEST(IdentityEmulatorVariable, sends_the_account_and_token_calls_to_a_loopback_emulator_and_refuses_any_other_address)
{
    ScopedEnv env;
    // Spaces around the value are trimmed and the host is lower-cased; 1 and 65535 are the lowest
    // and highest ports accepted.
    for (auto const& [value, host] : std::vector<std::pair<std::string, std::string>> {
             { "127.0.0.1:9099", "127.0.0.1:9099" },
             { " localhost:9099 ", "localhost:9099" },
             { "LocalHost:1", "localhost:1" },
             { "[::1]:65535", "[::1]:65535" },
         }) {
        env.set(identity_emulator_variable, value);
        auto found = identity_emulator_host();
        ASSERT_TRUE(found.is_ok()) << value << ": " << found.error_text();
        EXPECT_EQ(found.value(), host);
        auto endpoints = current_endpoints();
        // One emulator host serves both services, so the service's usual host name becomes the
        // first part of the path and keeps them apart.
        EXPECT_EQ(identity_account_url(endpoints, "signUp", "k"),
            "http://" + host + "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k");
        EXPECT_EQ(secure_token_url(endpoints, "k"), "http://" + host + "/securetoken.googleapis.com/v1/token?key=k");
        // Google's own endpoints are not the emulator's to serve.
        EXPECT_EQ(endpoints.google_token, IdentityEndpoints {}.google_token);
    }

    // A blank variable means no emulator and is not an error, unlike a value that cannot be used.
    for (auto const* value : { "", "   " }) {
        env.set(identity_emulator_variable, value);
        EXPECT_EQ(identity_emulator_host().value(), std::nullopt);
        EXPECT_EQ(current_endpoints().identity, IdentityEndpoints {}.identity);
    }

    for (auto const* value : { "10.0.0.1:9099", "127.0.0.2:9099", "0.0.0.0:9099", "emulator.example:9099",
             "localhost.example.com:9099", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536",
             "127.0.0.1:99999999999", "127.0.0.1:9099x", "127.0.0.1:+9099", "::1:9099", "http://127.0.0.1:9099",
             "127.0.0.1:9099/path", "user@127.0.0.1:9099", "127.0.0.1:9099@10.0.0.1:80" }) {
        env.set(identity_emulator_variable, value);
        // Calls identity_endpoints directly, because current_endpoints would report the expected
        // refusal as a test failure.
        auto refused = identity_endpoints();
        ASSERT_TRUE(refused.is_error()) << value;
        EXPECT_TRUE(refused.error_text().starts_with("FIREBASE_AUTH_EMULATOR_HOST must name the identity-service "
                                                     "emulator on this computer as HOST:PORT"))
            << refused.error_text();
        EXPECT_NE(refused.error_text().find(std::string("\"") + value + "\""), std::string::npos)
            << refused.error_text();
        EXPECT_TRUE(identity_emulator_host().is_error()) << value;
    }

    // A test's fakes still take precedence over the emulator for what they name.
    env.set(identity_emulator_variable, "127.0.0.1:9099");
    // Precedence goes by key: identity moves to the fake, while securetoken, which is not named,
    // still points at the emulator.
    ASSERT_TRUE(test_seam::set_identity_endpoints_for_testing({ { "identity", "http://127.0.0.1:8080" } }).is_ok());
    EXPECT_EQ(current_endpoints().identity, "http://127.0.0.1:8080");
    EXPECT_EQ(current_endpoints().securetoken, "http://127.0.0.1:9099/securetoken.googleapis.com");
    test_seam::reset_identity_endpoints_for_testing();
}
