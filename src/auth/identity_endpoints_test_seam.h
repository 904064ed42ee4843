#pragma once
// TEST SEAM, for tests and the test harness only. Points the identity-service
// base URLs at loopback peers (fakes, or an emulator that serves each service
// under a path of its own), and sets the sign-in wait, process wide. The
// application never calls these functions, and no setting, command argument
// or environment variable of the application reaches them. Only loopback
// http(s) addresses are accepted, so even a stray call cannot send a password
// or token off this machine. Any thread.

#include "auth/identity_endpoints.h"
#include "platform/result.h"

#include <chrono>
#include <map>
#include <string>

namespace dovoz::test_seam {

// Replaces the given base URLs; the keys are "identity", "securetoken",
// "google_auth" and "google_token", the values a loopback origin with an
// optional path ("http://127.0.0.1:PORT/identitytoolkit.googleapis.com"), to
// which the calls append their own paths. Fails, changing nothing, for
// another key or an address that is not such a URL.
[[nodiscard]] Result<void> set_identity_endpoints_for_testing(std::map<std::string, std::string> const& base_urls);
// Shortens (or lengthens) how long Google sign-in waits for the browser.
void set_browser_sign_in_wait_for_testing(std::chrono::milliseconds wait);
// Back to the fixed endpoints and waits.
void reset_identity_endpoints_for_testing();

} // namespace dovoz::test_seam
