#pragma once
// TEST SEAM, for tests and the test harness only. Points the identity-service
// origins at loopback fakes, and sets the sign-in wait, process wide. The application never calls these
// functions, and no setting, command argument or environment variable of the
// application reaches them. Only loopback http(s) origins are accepted, so
// even a stray call cannot send a password or token off this machine. Any
// thread.

#include "auth/identity_endpoints.h"
#include "platform/result.h"

#include <chrono>
#include <map>
#include <string>

namespace dovoz::test_seam {

// Replaces the given origins; the keys are "identity", "securetoken",
// "google_auth" and "google_token". Fails, changing nothing, for another key
// or an address that is not a loopback origin.
[[nodiscard]] Result<void> set_identity_endpoints_for_testing(std::map<std::string, std::string> const& origins);
// Shortens (or lengthens) how long Google sign-in waits for the browser.
void set_browser_sign_in_wait_for_testing(std::chrono::milliseconds wait);
// Back to the fixed endpoints and waits.
void reset_identity_endpoints_for_testing();

} // namespace dovoz::test_seam
