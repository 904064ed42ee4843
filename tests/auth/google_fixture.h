#pragma once
// What the Google sign-in tests share: the identity-flow fixture with the
// fake Google OAuth endpoints beside the fake identity service, a Google
// account both know, and a browser that runs in a thread of the test.

#include "auth/google_sign_in.h"
#include "fakes/fake_browser.h"
#include "fakes/fake_google_oauth.h"
#include "identity_fixture.h"
#include "platform/url.h"

#include <optional>
#include <string>
#include <thread>

namespace dovoz::testing {

// The fake browser, started by the flow through its BrowserOpener.
class InProcessBrowser {
public:
    ~InProcessBrowser() { finish(); }

    BrowserOpener opener()
    {
        return [this](std::string const& url) -> Result<void> {
            opened.push_back(url);
            m_thread = std::thread([this, url] { m_visit = visit_as_fake_browser(url, options); });
            return {};
        };
    }

    // Waits for the browser to be done.
    FakeBrowserVisit const& finish()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_visit;
    }

    FakeBrowserOptions options;
    std::vector<std::string> opened;

private:
    std::thread m_thread;
    FakeBrowserVisit m_visit;
};

class GoogleFlowTest : public IdentityFlowTest {
protected:
    static constexpr char const* client_id = "fake-client.apps.example";
    static constexpr char const* client_secret = "GOCSPX-fake-client-secret";
    static constexpr char const* google_id_token = "google-id-token.header.signature";

    GoogleFlowTest()
    {
        config.auth_domain = "fake-project.example";
        config.app_id = "1:123456789012:web:0123456789abcdef012345";
        config.google_client_id = client_id;
        config.google_client_secret = client_secret;
        endpoints.google_auth = google.origin();
        endpoints.google_token = google.origin();
        endpoints.browser_sign_in_wait = std::chrono::seconds(10);
        fake.add_google_account(google_id_token, "ada@gmail.example", "Ada Lovelace");
    }

    // Neither the flow's error texts nor anything else it returns may hold these.
    std::vector<std::string> secrets() const
    {
        std::vector<std::string> found { client_secret, google_id_token, "4/0AfakeAuthCode" };
        for (auto const& request : google.token_requests()) {
            for (auto const& [name, value] : form_urldecode(request.body)) {
                if (name == "code_verifier")
                    found.push_back(value);
            }
        }
        for (auto const& token : fake.issued_tokens())
            found.push_back(token_head(token));
        return found;
    }

    void expect_no_secret_in(std::string const& text, std::string const& where) const
    {
        for (auto const& secret : secrets())
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where << ": " << text;
    }

    FakeGoogleOAuth google { client_id, client_secret, google_id_token };
    InProcessBrowser browser;
};

} // namespace dovoz::testing
