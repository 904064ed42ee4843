/*
 * Checks which host names count as this machine under three rules of growing width, then how those
 * rules fit what the URL parser returns. The rules compare the host text as given, so the second
 * test depends on the parser bringing other spellings into the plain form first.
 */
#include "platform/loopback.h"

#include "platform/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dovoz;

TEST(Loopback, each_meaning_accepts_its_hosts_and_each_contains_the_one_before)
{
    struct Case {
        std::string host;
        bool except_ipv6;
        bool name;
        bool any;
    };
    // Only the widest rule takes the rest of 127.x.x.x and names under .localhost, which need a
    // label before the dot. Upper case is refused by all three rules.
    std::vector<Case> const cases {
        { "localhost", true, true, true },
        { "127.0.0.1", true, true, true },
        { "[::1]", false, true, true },
        { "::1", false, true, true },
        { "127.0.0.2", false, false, true },
        { "127.255.255.255", false, false, true },
        { "app.localhost", false, false, true },
        { "LOCALHOST", false, false, false },
        { ".localhost", false, false, false },
        { "localhost.example.com", false, false, false },
        { "127.0.0.1.example.com", false, false, false },
        { "0.0.0.0", false, false, false },
        { "[::2]", false, false, false },
        { "", false, false, false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(is_loopback_name_except_ipv6(c.host), c.except_ipv6) << c.host;
        EXPECT_EQ(is_loopback_name(c.host), c.name) << c.host;
        EXPECT_EQ(is_any_loopback_host(c.host), c.any) << c.host;
        // A host that a stricter rule keeps on this machine always bypasses the proxy.
        EXPECT_TRUE(!is_loopback_name_except_ipv6(c.host) || is_loopback_name(c.host)) << c.host;
        // Reads as "if the second rule accepts, so does the third": it fails only where the left
        // side is accepted and the right side is not.
        EXPECT_TRUE(!is_loopback_name(c.host) || is_any_loopback_host(c.host)) << c.host;
    }
}

TEST(Loopback, hosts_as_the_url_parser_reports_them)
{
    struct Case {
        char const* url;
        bool name;
    };
    for (auto const& c : std::vector<Case> {
             { "http://LocalHost:11434/", true },
             { "http://127.1:8080", true },
             { "http://[0:0::1]/", true },
             { "https://127.0.0.2/", false },
             { "http://0x7f.0.0.1/", true },
         }) {
        auto url = parse_url(c.url);
        ASSERT_TRUE(url.is_ok()) << c.url;
        EXPECT_EQ(is_loopback_name(url.value().host), c.name) << c.url << " -> " << url.value().host;
    }
}
