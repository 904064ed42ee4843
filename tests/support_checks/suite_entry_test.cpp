// Every GoogleTest case reaches CTest through tests/gtest_entry.py: each case
// as an entry of its own (tests/gtest_cases.cmake) and each suite that shares
// one peer as one entry. An entry is failed when any case fails, whatever its
// output says, and skipped only when every case skips. Checked with CTest
// itself on a probe program, and on this build's own registration.

#include "platform/json.h"
#include "platform/process.h"
#include "support/ctest_listing.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace dovoz;
using namespace dovoz::testing;

#ifndef DOVOZ_FUNCTIONAL_TESTS_PATH
#    define DOVOZ_FUNCTIONAL_TESTS_PATH "" // A build without functional tests has no shared-peer suite.
#endif

namespace {

struct Ran {
    int status = -1;
    std::string output;
    std::string errors;
};

Ran run(std::string const& executable, std::vector<std::string> arguments)
{
    ProcessOptions options;
    options.executable = executable;
    options.arguments = std::move(arguments);
    options.environment = current_environment();
    auto ran = run_and_capture(options);
    if (ran.is_error())
        return { -1, "", ran.error_text() };
    return { ran.value().status.code().value_or(-1), ran.value().stdout_text, ran.value().stderr_text };
}

Ran run_ctest(std::filesystem::path const& dir)
{
    return run(DOVOZ_CTEST_COMMAND, { "--test-dir", dir.string(), "--output-on-failure" });
}

// CTest's line for one entry, as "Test  #2: name ......***Failed".
bool has_verdict(std::string const& output, std::string const& name, std::string const& verdict)
{
    auto quoted = [](std::string const& text) { return std::regex_replace(text, std::regex(R"([.*])"), R"(\$&)"); };
    return std::regex_search(output, std::regex("Test +#\\d+: " + quoted(name) + " \\.+ *" + quoted(verdict) + " "));
}

// One entry registered as the shared-peer suites are, run by CTest.
Ran run_entry(std::string const& filter)
{
    TempDir dir;
    std::ofstream(dir.path() / "CTestTestfile.cmake")
        << "add_test(entry \"" DOVOZ_PYTHON "\" \"" DOVOZ_SOURCE_DIR "/tests/gtest_entry.py\" \"" DOVOZ_SUITE_ENTRY_PROBE
           "\" \"--gtest_filter="
        << filter << "\")\nset_tests_properties(entry PROPERTIES SKIP_RETURN_CODE \"77\")\n";
    return run_ctest(dir.path());
}

// What CTest registers in this build, each test with its command and properties.
Json registered_tests()
{
    auto listing = ctest_listing(DOVOZ_CTEST_COMMAND, DOVOZ_BINARY_DIR);
    if (listing.is_error()) {
        ADD_FAILURE() << listing.error_text();
        return Json::array();
    }
    return listing.release_value();
}

Json property(Json const& test, std::string const& name)
{
    for (auto const& entry : test.value("properties", Json::array()))
        if (entry.value("name", "") == name)
            return entry.value("value", Json());
    return Json();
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
        { "Probe.prints_a_skip_line_and_fails", false, "***Failed" },
        { "Probe.skips", true, "***Skipped" },
        { "Probe.passes:Probe.skips", true, "Passed" },
        { "Probe.none", false, "***Failed" }, // Runs no case: checks nothing.
        { "Probe.aborts", false, "Subprocess aborted***Exception:" }, // As CTest reports the program itself.
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.filter);
        auto run = run_entry(c.filter);
        EXPECT_EQ(run.status == 0, c.passes) << run.output;
        EXPECT_TRUE(has_verdict(run.output, "entry", c.verdict)) << run.output;
    }
}

// The probe's cases registered as the build registers its own, then run by
// CTest as scripts/test.sh runs it, log and summary included.
TEST(SuiteEntry, each_registered_case_is_reported_as_it_ended_and_a_skip_is_named_by_the_summary)
{
    TempDir dir;
    auto listed = run(DOVOZ_CMAKE_COMMAND,
        { "-D", "PROGRAM=" DOVOZ_SUITE_ENTRY_PROBE, "-D", "OUTPUT=" + (dir.path() / "cases.cmake").string(), "-D",
            "PYTHON=" DOVOZ_PYTHON, "-D", "ENTRY=" DOVOZ_SOURCE_DIR "/tests/gtest_entry.py", "-D",
            "WORKING_DIRECTORY=" + dir.path().string(), "-D", "PROPERTIES=LABELS;probe", "-P",
            DOVOZ_SOURCE_DIR "/tests/gtest_cases.cmake" });
    ASSERT_EQ(listed.status, 0) << listed.output << listed.errors;
    std::ofstream(dir.path() / "CTestTestfile.cmake") << "include([==[" << (dir.path() / "cases.cmake").string() << "]==])\n";

    auto ran = run_ctest(dir.path());
    std::ofstream(dir.path() / "ctest.log") << ran.output;
    EXPECT_NE(ran.status, 0) << ran.output;
    std::pair<char const*, char const*> const verdicts[] = {
        { "Probe.passes", "Passed" },
        { "Probe.fails", "***Failed" },
        { "Probe.skips", "***Skipped" },
        { "Probe.prints_a_skip_line_and_fails", "***Failed" },
    };
    for (auto const& [name, verdict] : verdicts)
        EXPECT_TRUE(has_verdict(ran.output, name, verdict)) << name << "\n" << ran.output;

    auto summary = run(DOVOZ_PYTHON, { DOVOZ_SOURCE_DIR "/tests/skipped_tests.py", dir.path().string() });
    EXPECT_EQ(summary.status, 0) << summary.output << summary.errors;
    EXPECT_NE(summary.output.find("1 test(s) did not run:\n  Probe.skips: this case skips on purpose\n"),
        std::string::npos)
        << summary.output;
}

TEST(SuiteEntry, every_googletest_entry_of_the_build_runs_through_it_and_none_skips_on_its_output)
{
    auto tests = registered_tests();
    ASSERT_FALSE(tests.empty()) << "CTest lists no test in " DOVOZ_BINARY_DIR;
    std::size_t googletest_entries = 0;
    for (auto const& test : tests) {
        std::string name = test.value("name", "");
        SCOPED_TRACE(name);
        EXPECT_TRUE(property(test, "SKIP_REGULAR_EXPRESSION").is_null()) << property(test, "SKIP_REGULAR_EXPRESSION");
        auto command = test.value("command", std::vector<std::string>());
        bool runs_googletest = std::any_of(command.begin(), command.end(),
            [](std::string const& argument) { return argument.starts_with("--gtest_filter="); });
        if (!runs_googletest)
            continue;
        ++googletest_entries;
        ASSERT_GE(command.size(), 3u);
        EXPECT_EQ(command[0], DOVOZ_PYTHON);
        EXPECT_EQ(command[1], DOVOZ_SOURCE_DIR "/tests/gtest_entry.py");
        EXPECT_EQ(property(test, "SKIP_RETURN_CODE"), 77);
    }
    // This very case is one of them.
    EXPECT_GT(googletest_entries, 0u);
}

TEST(SuiteEntry, the_shared_peer_suites_are_registered_through_it)
{
    std::string const program = DOVOZ_FUNCTIONAL_TESTS_PATH;
    std::set<std::string> suites;
    if (!program.empty()) {
        auto listed = run(program, { "--gtest_list_tests" });
        ASSERT_EQ(listed.status, 0) << "the functional tests could not list their cases: " << listed.errors;
        // A suite's line is "Suite." and its cases' lines are indented.
        std::istringstream lines(listed.output);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != ' ' && line.ends_with('.'))
                suites.insert(line.substr(0, line.size() - 1));
    }
    auto tests = registered_tests();
    for (std::string suite : { "Window", "SignInAgainstEmulator" }) {
        SCOPED_TRACE(suite);
        if (!suites.contains(suite))
            continue; // The build has no case of it.
        auto entry = std::find_if(
            tests.begin(), tests.end(), [&](Json const& test) { return test.value("name", "") == suite; });
        ASSERT_NE(entry, tests.end()) << "no CTest entry runs the suite, though the functional tests have it";
        EXPECT_EQ(entry->value("command", std::vector<std::string>()),
            (std::vector<std::string> { DOVOZ_PYTHON, DOVOZ_SOURCE_DIR "/tests/gtest_entry.py", program,
                "--gtest_filter=" + suite + ".*" }));
        EXPECT_EQ(property(*entry, "SKIP_RETURN_CODE"), 77);
        // Its cases have no entries of their own, so the peer starts once.
        for (auto const& test : tests)
            EXPECT_FALSE(test.value("name", "").starts_with(suite + ".")) << test.value("name", "");
    }
}
