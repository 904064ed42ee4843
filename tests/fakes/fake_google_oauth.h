#pragma once
// A loopback fake of Google's OAuth 2.0 endpoints for the desktop flow. The
// authorization route plays the consent page once the person has agreed: it
// redirects the browser to the request's redirect_uri with a fresh code and
// the state (or with an error, when a test asks). The token route redeems a
// code once, and only with the client id and secret it was configured with,
// the redirect_uri the code was issued for, and a code_verifier whose S256
// challenge is the one the code was issued for; it answers with the Google
// ID token given to it. Both servers record every request. Handlers run on
// the server's threads; the setters may be called at any time.

#include "fakes/fake_behaviour.h"
#include "support/loopback_server.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dovoz::testing {

class FakeGoogleOAuth {
public:
    FakeGoogleOAuth(std::string client_id, std::string client_secret, std::string google_id_token);
    ~FakeGoogleOAuth();

    FakeGoogleOAuth(FakeGoogleOAuth const&) = delete;
    FakeGoogleOAuth& operator=(FakeGoogleOAuth const&) = delete;

    // "http://localhost:PORT", as the authorization origin; the token
    // route answers on the same server.
    [[nodiscard]] std::string origin() const;

    // The consents after this one redirect with ?error=ERROR&state=STATE.
    void deny_with(std::string error);
    // The token route answers so instead of redeeming.
    void set_token_behaviour(FakeBehaviour behaviour);
    // Consents and exchanges as normal again.
    void answer_normally();

    [[nodiscard]] LoopbackServer& server() { return m_server; }
    [[nodiscard]] std::vector<RecordedRequest> authorization_requests() const
    {
        return requests_to("/o/oauth2/v2/auth");
    }
    [[nodiscard]] std::vector<RecordedRequest> token_requests() const { return requests_to("/token"); }
    // Every code the authorization route handed out.
    [[nodiscard]] std::vector<std::string> issued_codes() const;

    // base64url without padding of the SHA-256 of verifier, computed here on
    // its own, so the client's PKCE is checked against an independent one.
    [[nodiscard]] static std::string s256(std::string const& verifier);

private:
    struct IssuedCode {
        std::string client_id;
        std::string redirect_uri;
        std::string challenge;
    };

    std::vector<RecordedRequest> requests_to(std::string const& path) const;
    void authorize(httplib::Request const& request, httplib::Response& response);
    void redeem(httplib::Request const& request, httplib::Response& response);

    std::string m_client_id;
    std::string m_client_secret;
    std::string m_google_id_token;
    LoopbackServer m_server;

    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    std::optional<std::string> m_deny_error;
    std::optional<FakeBehaviour> m_token_behaviour;
    std::map<std::string, IssuedCode> m_codes;
    std::vector<std::string> m_issued;
    std::size_t m_counter { 0 };
};

} // namespace dovoz::testing
