#pragma once
// Where the identity-service calls go: the services' published base URLs
// (origins here), to which each call appends its own path
// ("/v1/accounts:signUp", "/v1/token", ...), how long one call may take, and
// how long Google sign-in waits for the browser. Constants of the build,
// except where FIREBASE_AUTH_EMULATOR_HOST names a local emulator (the
// variable the service's own SDKs read) or the test seam in
// identity_endpoints_test_seam.h replaces them. Any thread.

#include "platform/result.h"

#include <chrono>
#include <optional>
#include <string>

namespace dovoz {

struct IdentityEndpoints {
    // The account API (Identity Toolkit).
    std::string identity = "https://identitytoolkit.googleapis.com";
    // The Secure Token API (session refresh).
    std::string securetoken = "https://securetoken.googleapis.com";
    // Google's OAuth 2.0 authorization and token endpoints, for Google sign-in.
    std::string google_auth = "https://accounts.google.com";
    std::string google_token = "https://oauth2.googleapis.com";

    // One whole identity-service request, connection and body included.
    std::chrono::milliseconds request_timeout { std::chrono::seconds(30) };
    // From opening the browser until the browser has sent the result back.
    std::chrono::milliseconds browser_sign_in_wait { std::chrono::seconds(180) };

    // "HOST:PORT" of the local emulator the account and token APIs go to, as
    // FIREBASE_AUTH_EMULATOR_HOST named it when these endpoints were formed;
    // nothing for the service itself. Sessions record it as their issuer.
    std::optional<std::string> emulator_host;
};

// Names the identity service's local emulator, as "HOST:PORT".
inline constexpr char identity_emulator_variable[] = "FIREBASE_AUTH_EMULATOR_HOST";

// The emulator's address from FIREBASE_AUTH_EMULATOR_HOST, read on every
// call: nothing when the variable is unset or blank; "HOST:PORT" (host
// lower-cased) for a loopback host ("localhost", "127.0.0.1", "[::1]") and a
// port; for anything else an error naming the variable, since the calls
// carry passwords and tokens that must not leave this machine.
[[nodiscard]] Result<std::optional<std::string>> identity_emulator_host();

// The endpoints the calls use now: the fixed ones; with the emulator
// variable set, the account and token APIs under the emulator's paths
// ("http://HOST:PORT/identitytoolkit.googleapis.com", ...); then whatever a
// test pointed at fakes. Fails, with the variable's error, when the variable
// holds anything but a loopback address.
[[nodiscard]] Result<IdentityEndpoints> identity_endpoints();

} // namespace dovoz
