#pragma once
// Where the identity-service calls go: the services' published base URLs
// (origins here), to which each call appends its own path
// ("/v1/accounts:signUp", "/v1/token", ...), how long one call may take, and
// how long Google sign-in waits for the browser. Constants of the build; only
// the test seam in identity_endpoints_test_seam.h can replace them. Any thread.

#include <chrono>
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
};

// The fixed endpoints, unless a test pointed them at fakes.
[[nodiscard]] IdentityEndpoints identity_endpoints();

} // namespace dovoz
