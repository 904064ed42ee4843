#pragma once
// A stand-in for the user's browser during Google sign-in. Given the URL the
// application opened, it either follows Google's consent URL and its
// redirect to the loopback callback, or loads the hosted sign-in page, reads
// the state the page carries and posts the completion or the cancel, and
// records each answer it saw. Runs in a test's thread or as the program
// fake-browser (fake_browser_main.cpp), which the application starts in
// place of the desktop's URL opener.

#include <optional>
#include <string>
#include <vector>

namespace dovoz::testing {

enum class FakeBrowserPlan {
    // Does what a person who agrees would do.
    Complete,
    // Hosted page: presses Cancel.
    Cancel,
    // Comes back with a state of its own making (and, on the hosted page,
    // posts the completion with it), then gives up.
    WrongState,
    // First opens a connection that never sends anything and sends a stray
    // request without the state, then completes.
    StrayFirst,
    // Never comes back.
    Ignore,
};

[[nodiscard]] std::optional<FakeBrowserPlan> fake_browser_plan_named(std::string const& name);

struct FakeBrowserOptions {
    FakeBrowserPlan plan { FakeBrowserPlan::Complete };
    // What the hosted page's web SDK would have obtained from the identity service.
    std::string id_token;
    std::optional<std::string> refresh_token;
};

struct FakeBrowserStep {
    std::string method;
    // Path and query.
    std::string target;
    int status { 0 };
    std::string body;
};

struct FakeBrowserVisit {
    std::vector<FakeBrowserStep> steps;
    // What went wrong on the browser's side; empty when nothing did.
    std::string problem;
};

[[nodiscard]] FakeBrowserVisit visit_as_fake_browser(std::string const& url, FakeBrowserOptions const& options);

// The value of `const expectedState = "...";` in a hosted page.
[[nodiscard]] std::optional<std::string> page_expected_state(std::string const& page);

} // namespace dovoz::testing
