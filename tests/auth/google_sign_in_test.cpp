/*
 * Checks which address the Google sign-in would open, or that it opens none, by passing the flow
 * an opener that records the URL and then fails, so no browser starts and no sign-in completes.
 * The flow tests change the fixture's config and endpoints first and call context() afterwards to
 * pass them on. The last test calls the real system opener with a shell script in its place.
 */
#include "auth/google_sign_in.h"

#include "google_fixture.h"
#include "platform/url_opener_test_seam.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

class GoogleSignIn : public GoogleFlowTest { };

// Waits for a file the detached opener writes.
std::string wait_for_file(std::filesystem::path const& path)
{
    // Gives up after 300 tries of 10 ms, about three seconds, without reporting it; the caller's
    // comparison of the text has to catch a file that never came.
    for (int attempt = 0; attempt < 300 && !std::filesystem::exists(path); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_text(path);
}

} // namespace

TEST_F(GoogleSignIn, the_configuration_picks_the_variant_or_refuses)
{
    struct Case {
        std::string name;
        std::string client_id;
        std::string client_secret;
        std::string auth_domain;
        std::string api_key;
        std::string opened_prefix; // empty: nothing is opened
    };
    // Every row sets all four fields, so nothing carries over from the row before. Client id and
    // secret together open Google's own page; otherwise a client id or an auth domain leads to a
    // page on localhost.
    std::vector<Case> const cases {
        { "client id and secret", client_id, client_secret, "", fake.api_key(), google.origin() + "/o/oauth2/v2/auth?" },
        { "client id without secret", client_id, "", "", fake.api_key(), "http://localhost:" },
        { "auth domain only", "", "", "d.example", fake.api_key(), "http://localhost:" },
        { "a secret alone is not a client", "", client_secret, "d.example", fake.api_key(), "http://localhost:" },
        { "neither auth domain nor client id", "", client_secret, "", fake.api_key(), "" },
        { "no web API key", client_id, client_secret, "d.example", "", "" },
    };
    for (auto const& test : cases) {
        config.google_client_id = test.client_id;
        config.google_client_secret = test.client_secret;
        config.auth_domain = test.auth_domain;
        config.api_key = test.api_key;
        std::vector<std::string> opened;
        // The opener's error ends the flow at once, and finding the same text in the result shows
        // the flow got as far as the browser.
        auto result = firebase_google_oauth_loopback(context(), [&](std::string const& url) -> Result<void> {
            opened.push_back(url);
            return Error("stopped at the browser");
        });
        ASSERT_TRUE(result.is_error()) << test.name;
        if (test.opened_prefix.empty()) {
            EXPECT_EQ(result.error_text(), "Google Sign-In requires Firebase Project ID, Web API Key, and Auth Domain.")
                << test.name;
            EXPECT_TRUE(opened.empty()) << test.name;
            continue;
        }
        EXPECT_EQ(result.error_text(), "stopped at the browser") << test.name;
        ASSERT_EQ(opened.size(), 1u) << test.name;
        EXPECT_TRUE(opened[0].starts_with(test.opened_prefix)) << test.name << ": " << opened[0];
    }
}

TEST_F(GoogleSignIn, with_the_emulator_no_real_google_token_is_traded_there)
{
    config.google_client_id = client_id;
    config.google_client_secret = client_secret;
    endpoints.emulator_host = "127.0.0.1:9099";
    auto real_google = IdentityEndpoints {};
    endpoints.google_auth = real_google.google_auth;
    endpoints.google_token = real_google.google_token;
    std::vector<std::string> opened;
    auto stop_at_browser = [&](std::string const& url) -> Result<void> {
        opened.push_back(url);
        return Error("stopped at the browser");
    };
    auto result = firebase_google_oauth_loopback(context(), stop_at_browser);
    EXPECT_EQ(result.error_text(), pkce_with_emulator_message);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(fake.identity().request_count(), 0u);

    // Without the secret the page serves, and it signs in at the emulator.
    config.google_client_secret.clear();
    result = firebase_google_oauth_loopback(context(), stop_at_browser);
    EXPECT_EQ(result.error_text(), "stopped at the browser");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with("http://localhost:")) << opened[0];
}

TEST_F(GoogleSignIn, the_browser_opens_only_https_and_localhost_urls_as_one_argument_without_our_variables)
{
    TempDir dir;
    auto script = dir.path() / "opener";
    auto seen = dir.path() / "seen";
    // The script writes to a .partial file and renames it, so wait_for_file cannot read half a
    // line. The shell prints unset only if the variable is absent, so a variable that was merely
    // emptied would fail the comparison too.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s|%s' \"$#\" \"$1\" \"${VORSEL_GOOGLE_CLIENT_SECRET-unset}\" > '"
                          << seen.string() << ".partial' && mv '" << seen.string() << ".partial' '" << seen.string()
                          << "'\n";
    ::chmod(script.c_str(), 0700);
    test_seam::set_url_opener_for_testing(script);
    ScopedEnv environment;
    environment.set("VORSEL_GOOGLE_CLIENT_SECRET", client_secret);

    // A shell would run touch and cut the first URL at the ampersand; one argument holding the
    // whole URL shows that none parsed it.
    for (std::string const url : { "https://accounts.google.com/o/oauth2/v2/auth?a=1&b=$(touch pwned);x",
             "http://localhost:8080/auth/google?state=s" }) {
        // Without this the second round would read the first round's file.
        std::filesystem::remove(seen);
        ASSERT_TRUE(open_in_system_browser(url).is_ok()) << url;
        EXPECT_EQ(wait_for_file(seen), "1|" + url + "|unset");
    }
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    std::filesystem::remove(seen);
    for (std::string const url : { "http://127.0.0.1:8080/auth/callback", "HTTPS://accounts.google.com/",
             "http://localhost/auth/google", "http://localhost.evil.example:80/", " https://accounts.google.com/",
             "javascript:alert(1)", "file:///etc/passwd", "" }) {
        EXPECT_EQ(open_in_system_browser(url).error_text(), "Refusing non-HTTPS external OAuth URL") << url;
    }
    // A launched script would write its file a little later, so the check for its absence has to
    // wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(seen));

    test_seam::set_url_opener_for_testing(dir.path() / "missing");
    EXPECT_EQ(open_in_system_browser("https://accounts.google.com/").error_text(),
        "Failed opening system browser: No such file or directory");
    test_seam::reset_url_opener_for_testing();
}
