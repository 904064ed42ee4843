// scripts/stress_tests.sh over a small CTest folder of its own: it counts how
// often each test failed, names what each run left running (under that run
// only), leaves out the build checks, and fails when any run failed.

#include "support/temp_dir.h"
#include "support/window_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <sys/wait.h>

using namespace dovoz::testing;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// The script's own report lines, with the run times left out; the lines on
// other processes of the watched kinds depend on the machine.
std::vector<std::string> report_lines(std::string const& output)
{
    static std::regex const kept(
        R"(^(run \d+: status \d+|  left running by the tests:|    left running: |left running before|== |tests that failed|  \d+  ))");
    static std::regex const run_time(R"(^(run \d+: status \d+), \d+ s$)");
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, kept))
            lines.push_back(std::regex_replace(line, run_time, "$1"));
    return lines;
}

} // namespace

TEST(StressScript, counts_failures_per_test_names_what_each_run_left_and_leaves_out_the_build_checks)
{
    // The script works on the build folder beside its own checkout, so it
    // runs from a checkout of links whose build folder is this fixture.
    TempDir top;
    fs::create_symlink(fs::path(DOVOZ_SOURCE_DIR) / "scripts", top.path() / "scripts");
    fs::create_symlink(fs::path(DOVOZ_SOURCE_DIR) / "tests", top.path() / "tests");
    auto const build = top.path() / "build";
    auto const state = top.path().string();
    // Fails in odd runs; the run after it leaves a process in the second run
    // only, marked as this build folder's tests mark theirs.
    write_file(build / "CTestTestfile.cmake",
        "add_test(steady \"/bin/true\")\n"
        "add_test(now-and-then \"/bin/sh\" \"-c\" \"n=$(cat '" + state + "/count' 2>/dev/null || echo 0); "
        "n=$((n + 1)); echo $n > '" + state + "/count'; [ $((n % 2)) -eq 0 ]\")\n"
        "add_test(leaves-a-process \"/bin/sh\" \"-c\" \"[ $(cat '" + state + "/count') -ne 2 ] || "
        "{ DOVOZ_TEST_TREE='" + build.string() + "' sleep 300 >/dev/null 2>&1 & echo $! > '" + state + "/left.pid'; }\")\n"
        "set_tests_properties(leaves-a-process PROPERTIES DEPENDS now-and-then)\n"
        "add_test(configure-check \"/bin/sh\" \"-c\" \"touch '" + state + "/build-check-ran'\")\n"
        "set_tests_properties(configure-check PROPERTIES LABELS build)\n");

    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
        env.emplace_back(*entry);
    // Named, so the script does not build the real server for nothing.
    env.emplace_back("DOVOZ_REAL_LLAMA_SERVER=" + (top.path() / "no-server").string());
    Child script;
    ASSERT_TRUE(script.start(
        { "/bin/bash", (top.path() / "scripts" / "stress_tests.sh").string(), "-n", "3", "-j", "1" }, env,
        top.path() / "stress"));
    auto status = script.wait(std::chrono::seconds(240));
    ASSERT_TRUE(status.has_value()) << "the script did not end";
    auto output = read_text(top.path() / "stress.stdout");
    ASSERT_TRUE(WIFEXITED(*status)) << output;
    EXPECT_EQ(WEXITSTATUS(*status), 1) << output << read_text(top.path() / "stress.stderr");

    auto pid = read_text(top.path() / "left.pid");
    ASSERT_FALSE(pid.empty()) << output;
    pid.pop_back();
    EXPECT_EQ(report_lines(output),
        (std::vector<std::string> { "run 1: status 8", "run 2: status 0", "  left running by the tests:",
            "    left running: " + pid + ": sleep 300", "run 3: status 8",
            "== 3 run(s) of build: 2 failed, 1 left processes ==", "tests that failed (times):",
            "  2  now-and-then" }))
        << output;
    EXPECT_FALSE(fs::exists(top.path() / "build-check-ran"));
}
