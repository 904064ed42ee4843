// A suite that runs as one CTest entry (tests/gtest_entry.py) is reported
// failed when any case fails, skipped cases beside it or not, and skipped
// only when every case skips: checked with CTest itself on a probe program.

#include "platform/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

struct CtestRun {
    int status = -1;
    std::string output;
};

// One entry registered as the shared-peer suites are, run by CTest.
CtestRun run_entry(std::string const& filter)
{
    TempDir dir;
    std::ofstream(dir.path() / "CTestTestfile.cmake")
        << "add_test(entry \"" DOVOZ_PYTHON "\" \"" DOVOZ_SOURCE_DIR "/tests/gtest_entry.py\" \"" DOVOZ_SUITE_ENTRY_PROBE
           "\" \"--gtest_filter="
        << filter << "\")\nset_tests_properties(entry PROPERTIES SKIP_RETURN_CODE \"77\")\n";
    ProcessOptions options;
    options.executable = DOVOZ_CTEST_COMMAND;
    options.arguments = { "--test-dir", dir.path().string(), "--output-on-failure" };
    options.environment = current_environment();
    auto ran = run_and_capture(options);
    if (ran.is_error())
        return { -1, ran.error_text() };
    return { ran.value().status.code().value_or(-1), ran.value().stdout_text };
}

} // namespace

TEST(SuiteEntry, is_failed_when_any_case_fails_and_skipped_only_when_all_skip)
{
    struct Case {
        char const* filter;
        bool passes;
        char const* verdict;
    };
    Case const cases[] = {
        { "Probe.fails:Probe.skips", false, "***Failed" },
        { "Probe.fails", false, "***Failed" },
        { "Probe.skips", true, "***Skipped" },
        { "Probe.passes:Probe.skips", true, "Passed" },
        { "Probe.none", false, "***Failed" }, // Runs no case: checks nothing.
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.filter);
        auto run = run_entry(c.filter);
        EXPECT_EQ(run.status == 0, c.passes) << run.output;
        std::regex verdict(std::string("Test +#1: entry \\.+ *") + std::regex_replace(c.verdict, std::regex(R"(\*)"), R"(\*)"));
        EXPECT_TRUE(std::regex_search(run.output, verdict)) << run.output;
    }
}

TEST(SuiteEntry, the_shared_peer_suites_are_registered_through_it)
{
    auto registered = read_text(std::filesystem::path(DOVOZ_BINARY_DIR) / "tests" / "CTestTestfile.cmake");
    for (std::string suite : { "Window", "SignInAgainstEmulator" }) {
        std::smatch found;
        std::regex entry("add_test\\(\\[=\\[" + suite + "\\]=\\] ([^\\n]*)\\)\\n");
        std::regex properties("set_tests_properties\\(\\[=\\[" + suite + "\\]=\\] PROPERTIES ([^\\n]*)\\)");
        if (!std::regex_search(registered, found, entry))
            continue; // A build without the window registers no Window entry.
        EXPECT_NE(found[1].str().find("gtest_entry.py"), std::string::npos) << found[1];
        ASSERT_TRUE(std::regex_search(registered, found, properties)) << suite;
        EXPECT_NE(found[1].str().find("SKIP_RETURN_CODE \"77\""), std::string::npos) << found[1];
        EXPECT_EQ(found[1].str().find("SKIP_REGULAR_EXPRESSION"), std::string::npos) << found[1];
    }
}
