// fake-browser URL: the user's browser, for tests of Google sign-in through
// the harness. The application starts it in place of the desktop's URL
// opener. It reads what to do from FAKE_BROWSER_PLAN (complete, cancel,
// wrong-state, stray-first, ignore), the hosted page's tokens from
// FAKE_BROWSER_ID_TOKEN and FAKE_BROWSER_REFRESH_TOKEN, writes what it saw,
// with its own process id, as one JSON document to FAKE_BROWSER_LOG, and
// then stays FAKE_BROWSER_LINGER_MS milliseconds, as a browser stays open.

#include "fakes/fake_browser.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

std::string variable(char const* name)
{
    auto const* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

int main(int argc, char** argv)
{
    using namespace dovoz::testing;
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake-browser URL\n");
        return 2;
    }
    auto plan = fake_browser_plan_named(variable("FAKE_BROWSER_PLAN"));
    if (!plan) {
        std::fprintf(stderr, "fake-browser: unknown FAKE_BROWSER_PLAN\n");
        return 2;
    }
    FakeBrowserOptions options { *plan, variable("FAKE_BROWSER_ID_TOKEN"), std::nullopt };
    if (auto refresh = variable("FAKE_BROWSER_REFRESH_TOKEN"); !refresh.empty())
        options.refresh_token = refresh;
    auto visit = visit_as_fake_browser(argv[1], options);

    nlohmann::json log { { "pid", ::getpid() }, { "url", argv[1] }, { "problem", visit.problem },
        { "steps", nlohmann::json::array() } };
    for (auto const& step : visit.steps) {
        log["steps"].push_back(
            { { "method", step.method }, { "target", step.target }, { "status", step.status }, { "body", step.body } });
    }
    if (auto path = variable("FAKE_BROWSER_LOG"); !path.empty()) {
        // Written whole under another name first, so a reader never sees half of it.
        auto partial = path + ".partial";
        std::ofstream(partial) << log.dump();
        std::filesystem::rename(partial, path);
    }
    auto linger = std::atoll(variable("FAKE_BROWSER_LINGER_MS").c_str());
    if (linger > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(linger));
    return 0;
}
