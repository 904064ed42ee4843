// The proxy variables the client reads: each in lower case and upper case,
// the lower-case one first, an empty one as unset.

#include "platform/http_client.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;

TEST(ProxyEnvironment, reads_each_variable_in_either_case_and_prefers_the_lower_case_one)
{
    struct Case {
        char const* lower;
        char const* upper;
        std::string ProxySettings::*field;
    };
    Case const cases[] = {
        { "http_proxy", "HTTP_PROXY", &ProxySettings::http_proxy },
        { "https_proxy", "HTTPS_PROXY", &ProxySettings::https_proxy },
        { "all_proxy", "ALL_PROXY", &ProxySettings::all_proxy },
        { "no_proxy", "NO_PROXY", &ProxySettings::no_proxy },
    };
    ScopedEnv env;
    for (auto const& c : cases) {
        env.unset(c.lower);
        env.unset(c.upper);
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.lower);
        env.set(c.upper, "upper");
        EXPECT_EQ(ProxySettings::from_environment().*c.field, "upper");
        env.set(c.lower, "lower");
        EXPECT_EQ(ProxySettings::from_environment().*c.field, "lower");
        env.set(c.lower, "");
        EXPECT_EQ(ProxySettings::from_environment().*c.field, "upper");
        env.unset(c.lower);
        env.unset(c.upper);
        EXPECT_EQ(ProxySettings::from_environment().*c.field, "");
    }
}
