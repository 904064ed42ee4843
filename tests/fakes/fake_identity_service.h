#pragma once
// A loopback fake of the identity service: the account API (accounts:signUp,
// signInWithPassword, signInWithIdp, lookup, update, sendOobCode) on one server and the
// Secure Token API (/v1/token) on another, as the real services shape their
// answers. It keeps accounts by e-mail address, issues distinct tokens, and
// records every request and every e-mail it was asked to send. Per route a
// test can make it answer an error-code body, an HTML error page, a body cut
// short, a stall or an answer with members left out. Handlers run on the
// servers' threads; the setters may be called at any time.

#include "fakes/fake_behaviour.h"
#include "platform/json.h"
#include "support/loopback_server.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dovoz::testing {

struct FakeAccount {
    std::string uid;
    std::string email;
    std::string password;
    bool email_verified { false };
    std::string display_name;
};

struct FakeMail {
    std::string request_type; // "VERIFY_EMAIL" or "PASSWORD_RESET"
    std::string email;
};

// What one route does instead of its normal answer.
struct IdentityRouteOverride {
    // The stall comes first. A non-2xx status or a raw body then answers
    // without touching any account; otherwise the route does its work and
    // the behaviour shapes how the answer goes out (cut-off, headers).
    FakeBehaviour behaviour;
    // Members left out of the normal answer.
    std::vector<std::string> omit_members;
    // The normal answer cut after this many bytes, sent as a complete body.
    std::optional<std::size_t> truncate_at;

    // A status with this body, in place of any answer.
    static IdentityRouteOverride answering(int status, std::string body);
    // The error-code body of the service (FakeIdentityService::error_body).
    static IdentityRouteOverride failing(std::string const& code, int status = 400);
    // A 2xx with this body, in place of the normal answer.
    static IdentityRouteOverride raw(std::string body);
    static IdentityRouteOverride truncated(std::size_t at);
    static IdentityRouteOverride omitting(std::vector<std::string> members);
    static IdentityRouteOverride stalled(std::chrono::milliseconds delay);
};

// A token's numbered beginning ("fakeIdToken0003-"), unique to it: what a
// leak check looks for, since a cut answer holds only the start of a token.
[[nodiscard]] std::string token_head(std::string const& token);

class FakeIdentityService {
public:
    static constexpr char const* default_api_key = "fake-web-api-key-0123456789";

    explicit FakeIdentityService(std::string api_key = default_api_key);
    // Stops serving first: a handler still running uses this object.
    ~FakeIdentityService();

    FakeIdentityService(FakeIdentityService const&) = delete;
    FakeIdentityService& operator=(FakeIdentityService const&) = delete;

    [[nodiscard]] std::string identity_origin() const { return m_identity.url(""); }
    [[nodiscard]] std::string securetoken_origin() const { return m_securetoken.url(""); }
    // {"identity":ORIGIN,"securetoken":ORIGIN}, for the harness's seam.
    [[nodiscard]] std::string endpoints_json() const;
    [[nodiscard]] std::string const& api_key() const { return m_api_key; }

    FakeAccount add_account(std::string email, std::string password, bool email_verified = false);
    // An account that signInWithIdp finds by the Google ID token in its postBody.
    FakeAccount add_google_account(std::string google_id_token, std::string email, std::string full_name);
    // The ID and refresh token of a sign-in that did not pass through this
    // application, as the web SDK obtains them in the browser; the lookup
    // knows them like any other.
    struct WebTokens {
        std::string id_token;
        std::string refresh_token;
    };
    WebTokens sign_in_on_the_web(std::string const& email);
    void set_email_verified(std::string const& email, bool verified);
    [[nodiscard]] std::optional<FakeAccount> account(std::string const& email) const;
    // Makes every ID token issued so far unknown, as expiry would.
    void expire_id_tokens();

    // path is the route's own: "/v1/accounts:signUp", "/v1/token", ...
    void set_route_override(std::string const& path, IdentityRouteOverride override_);
    void clear_route_overrides();

    // Every ID and refresh token the fake has handed out.
    [[nodiscard]] std::vector<std::string> issued_tokens() const;
    [[nodiscard]] std::vector<FakeMail> outbox() const;

    [[nodiscard]] LoopbackServer& identity() { return m_identity; }
    [[nodiscard]] LoopbackServer& securetoken() { return m_securetoken; }
    // Requests to the account API whose path ends in ":" + operation.
    [[nodiscard]] std::vector<RecordedRequest> account_requests(std::string const& operation) const;

    // {"error":{"code":400,"message":CODE,...}}, as the service writes it.
    [[nodiscard]] static std::string error_body(std::string const& code, int status = 400);

private:
    struct Answer {
        int status { 200 };
        OrderedJson body;
    };

    void serve(
        LoopbackServer& server, std::string const& path, httplib::Request const& request, httplib::Response& response);
    Answer handle(std::string const& path, httplib::Request const& request);
    Answer sign_up(Json const& body);
    Answer sign_in(Json const& body);
    Answer sign_in_with_idp(Json const& body);
    Answer lookup(Json const& body);
    Answer update(Json const& body);
    Answer send_oob_code(Json const& body);
    Answer refresh(httplib::Request const& request);

    // Callers hold m_mutex.
    std::pair<std::string, std::string> issue_tokens(std::string const& email);
    FakeAccount* account_of_id_token(Json const& body);

    std::string m_api_key;
    LoopbackServer m_identity;
    LoopbackServer m_securetoken;

    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    std::map<std::string, FakeAccount> m_accounts;
    std::map<std::string, std::string> m_google_tokens; // Google ID token -> e-mail
    std::map<std::string, std::string> m_id_tokens; // token -> e-mail
    std::map<std::string, std::string> m_refresh_tokens; // token -> e-mail
    std::vector<std::string> m_issued;
    std::vector<FakeMail> m_outbox;
    std::map<std::string, IdentityRouteOverride> m_overrides;
    std::size_t m_counter { 0 };
};

} // namespace dovoz::testing
