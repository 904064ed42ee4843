// How long Google sign-in waits for the browser: three minutes, unless a
// test shortens it through the seam the harness reads its variable into.

#include "auth/identity_endpoints.h"
#include "auth/identity_endpoints_test_seam.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

TEST(BrowserSignInWait, is_180_seconds_unless_a_test_shortens_it)
{
    ScopedEnv env;
    env.unset(identity_emulator_variable);
    test_seam::reset_identity_endpoints_for_testing();
    EXPECT_EQ(identity_endpoints().value().browser_sign_in_wait, 180s);

    test_seam::set_browser_sign_in_wait_for_testing(1500ms);
    EXPECT_EQ(identity_endpoints().value().browser_sign_in_wait, 1500ms);
    test_seam::reset_identity_endpoints_for_testing();
    EXPECT_EQ(identity_endpoints().value().browser_sign_in_wait, 180s);
}
