/*
 * Plays the consent and token endpoints of Google sign-in on a loopback server, for the
 * authorization code flow with PKCE. authorize checks the request, stores a new code with its
 * redirect URI and challenge, and redirects with it; redeem takes the code back and answers with
 * tokens only if everything matches. Handlers run on the server's threads while a test changes
 * settings, so codes, denial and token behaviour are touched under m_mutex. The client credentials
 * and the ID token are set before the server starts and need no lock.
 */
#include "fakes/fake_google_oauth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>

namespace dovoz::testing {

namespace {

void answer_json(httplib::Response& response, int status, nlohmann::json const& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

void oauth_error(httplib::Response& response, int status, std::string const& error, std::string const& description)
{
    answer_json(response, status, { { "error", error }, { "error_description", description } });
}

} // namespace

FakeGoogleOAuth::FakeGoogleOAuth(std::string client_id, std::string client_secret, std::string google_id_token)
    : m_client_id(std::move(client_id))
    , m_client_secret(std::move(client_secret))
    , m_google_id_token(std::move(google_id_token))
{
    m_server.get("/o/oauth2/v2/auth",
        [this](httplib::Request const& request, httplib::Response& response) { authorize(request, response); });
    m_server.post(
        "/token", [this](httplib::Request const& request, httplib::Response& response) { redeem(request, response); });
    // One request per connection: the server closes it after the answer, so no kept-alive client
    // occupies a server thread between requests.
    m_server.server().set_keep_alive_max_count(1);
    // Records a test failure without throwing, so the object still gets built and the test runs
    // on.
    if (!m_server.start())
        ADD_FAILURE() << "the fake Google OAuth server could not listen on 127.0.0.1";
}

// The handlers capture this, so the server is stopped before the members they use are destroyed.
FakeGoogleOAuth::~FakeGoogleOAuth() { m_server.stop(); }

std::string FakeGoogleOAuth::origin() const { return "http://localhost:" + std::to_string(m_server.port()); }

// Stays in force for later consent requests until answer_normally clears it.
void FakeGoogleOAuth::deny_with(std::string error)
{
    std::lock_guard lock(m_mutex);
    m_deny_error = std::move(error);
}

void FakeGoogleOAuth::set_token_behaviour(FakeBehaviour behaviour)
{
    std::lock_guard lock(m_mutex);
    m_token_behaviour = std::move(behaviour);
}

void FakeGoogleOAuth::answer_normally()
{
    std::lock_guard lock(m_mutex);
    m_deny_error.reset();
    m_token_behaviour.reset();
}

// Filters its own copy, so the server's record stays whole. The path must match exactly.
std::vector<RecordedRequest> FakeGoogleOAuth::requests_to(std::string const& path) const
{
    auto all = m_server.requests();
    std::erase_if(all, [&](RecordedRequest const& request) { return request.path != path; });
    return all;
}

// Lists redeemed codes as well, because redeem removes them from m_codes but not from m_issued.
std::vector<std::string> FakeGoogleOAuth::issued_codes() const
{
    std::lock_guard lock(m_mutex);
    return m_issued;
}

// Gives the S256 challenge for a verifier: its SHA-256 digest in unpadded base64url. The 32 digest
// bytes encode to 44 characters, the last of them =, which leaves 43, the length authorize insists
// on.
std::string FakeGoogleOAuth::s256(std::string const& verifier)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(verifier.data()), verifier.size(), digest);
    // EVP_EncodeBlock writes 44 characters and a terminating zero, which fit in 64; the length it
    // returns leaves out the zero.
    unsigned char encoded[64] {};
    int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    std::string text(reinterpret_cast<char const*>(encoded), static_cast<std::size_t>(length));
    // Standard base64 differs from the URL form in these two characters.
    for (auto& c : text)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

void FakeGoogleOAuth::authorize(httplib::Request const& request, httplib::Response& response)
{
    // Google shows its own error page, not a redirect, for a broken request.
    auto redirect_uri = request.get_param_value("redirect_uri");
    // A missing parameter reads as an empty string, so it fails these comparisons like a wrong
    // one.
    if (request.get_param_value("client_id") != m_client_id || request.get_param_value("response_type") != "code"
        || request.get_param_value("code_challenge_method") != "S256"
        || request.get_param_value("code_challenge").size() != 43 || !redirect_uri.starts_with("http://127.0.0.1:")) {
        response.status = 400;
        response.set_content("<html><body>Error 400: invalid_request</body></html>", "text/html");
        return;
    }
    auto state = request.get_param_value("state");
    std::string location;
    {
        std::lock_guard lock(m_mutex);
        // A denial sends the state back too, so the application can match it to its request, but
        // no code is issued.
        if (m_deny_error) {
            location = redirect_uri + "?error=" + httplib::detail::encode_query_param(*m_deny_error)
                + "&state=" + httplib::detail::encode_query_param(state);
        } else {
            char code[64];
            // The counter rises under the lock, so concurrent requests get different codes; the
            // first one ends in 0001.
            std::snprintf(code, sizeof code, "4/0AfakeAuthCode%04zu", ++m_counter);
            m_codes[code] = { m_client_id, redirect_uri, request.get_param_value("code_challenge") };
            m_issued.push_back(code);
            // The query is started here, so the redirect URI must not bring one of its own.
            location = redirect_uri + "?state=" + httplib::detail::encode_query_param(state)
                + "&code=" + httplib::detail::encode_query_param(code) + "&scope=email+profile+openid";
        }
    }
    response.status = 302;
    response.set_header("Location", location);
}

void FakeGoogleOAuth::redeem(httplib::Request const& request, httplib::Response& response)
{
    // Both are copied out under the lock and used after it is released, so a delayed answer does
    // not block other handlers or the test's setters.
    std::optional<FakeBehaviour> behaviour;
    std::optional<IssuedCode> issued;
    {
        std::lock_guard lock(m_mutex);
        behaviour = m_token_behaviour;
        // A code is good for one exchange, whatever its outcome.
        if (auto it = m_codes.find(request.get_param_value("code")); it != m_codes.end()) {
            issued = it->second;
            m_codes.erase(it);
        }
    }
    // Comes after the code was taken, so a code sent during a staged failure is spent and a retry
    // with it gets invalid_grant. The success body is empty; a 2xx behaviour needs its own raw
    // body to say anything.
    if (behaviour) {
        answer_with_behaviour(m_server, *behaviour, response, "", "application/json");
        return;
    }
    if (request.get_param_value("grant_type") != "authorization_code")
        return oauth_error(response, 400, "unsupported_grant_type", "Invalid grant_type");
    if (request.get_param_value("client_id") != m_client_id
        || request.get_param_value("client_secret") != m_client_secret)
        return oauth_error(response, 401, "invalid_client", "Unauthorized");
    // An unknown or used code, another redirect URI and a verifier that does not hash to the
    // stored challenge all get the same answer.
    if (!issued || issued->redirect_uri != request.get_param_value("redirect_uri")
        || issued->challenge != s256(request.get_param_value("code_verifier")))
        return oauth_error(response, 400, "invalid_grant", "Bad Request");
    answer_json(response, 200,
        { { "access_token", "ya29.fake-access-token" }, { "expires_in", 3599 },
            { "scope", "openid https://www.googleapis.com/auth/userinfo.email" }, { "token_type", "Bearer" },
            { "id_token", m_google_id_token } });
}

} // namespace dovoz::testing
