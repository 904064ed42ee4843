#pragma once
// Google sign-in with the desktop authorization-code flow and PKCE: the
// browser goes to Google's consent page, Google sends it back to
// http://127.0.0.1:PORT/auth/callback with a code, the code is redeemed at
// Google's token endpoint, and the Google ID token signs in to the identity
// service. The verifier, the code and the client secret stay in this unit's
// memory: no error text, log line or reply carries them. Blocking; run on a
// command task.

#include "auth/auth_session.h"
#include "auth/google_sign_in.h"
#include "auth/identity_service.h"
#include "platform/loopback_listener.h"
#include "platform/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace dovoz {

struct PkceValues {
    // Two random UUIDs as hexadecimal, 64 characters.
    std::string verifier;
    // Unpadded base64url of the SHA-256 of the verifier: 43 characters.
    std::string challenge;
    // One random UUID as hexadecimal, 32 characters.
    std::string state;
};

[[nodiscard]] PkceValues make_pkce_values();
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);

// "http://127.0.0.1:PORT/auth/callback".
[[nodiscard]] std::string loopback_redirect_uri(std::uint16_t port);

// Google's consent page with client_id, redirect_uri, response_type,
// scope, state, code_challenge, code_challenge_method and prompt, in that
// order, form-encoded.
[[nodiscard]] std::string google_authorization_url(IdentityEndpoints const& endpoints, std::string const& client_id,
    std::string const& redirect_uri, PkceValues const& pkce);

// Serves the callback until a request carries expected_state, answering
// each request with its page, and returns the code. Requests with another
// state, or none, get 403 and the wait goes on, as do requests that cannot be
// read; the right state with an error or without a code ends the wait with
// that error. Fails with the time-out text at the deadline.
[[nodiscard]] Result<std::string> await_loopback_oauth_code(
    LoopbackListener& listener, std::string const& expected_state, Deadline deadline);

// Redeems the code at Google's token endpoint; returns Google's ID token.
[[nodiscard]] Result<std::string> exchange_google_code(IdentityContext const& context, std::string const& code,
    std::string const& verifier, std::string const& redirect_uri);

// The whole variant: listener, consent page, callback, exchange, identity
// service, stored session.
[[nodiscard]] Result<AuthSession> firebase_google_desktop_pkce(
    IdentityContext const& context, BrowserOpener const& open_browser);

} // namespace dovoz
