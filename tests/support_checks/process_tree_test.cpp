// The test support's own promises about the processes it starts: a stopped
// child takes everything it started with it, also what left its group, and
// the leftover check names what a test left running and nothing else.

#include "platform/process.h"
#include "support/process_tree.h"
#include "support/temp_dir.h"
#include "support/window_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

bool wait_for_count(std::string const& mark, std::size_t count)
{
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (processes_of(mark).size() == count)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// tests/leftover_processes.py on one build folder.
CapturedOutput leftover_check(std::filesystem::path const& build)
{
    ProcessOptions options;
    options.executable = "python3";
    options.arguments = { std::string(DOVOZ_SOURCE_DIR) + "/tests/leftover_processes.py", build.string() };
    options.environment = current_environment();
    auto ran = run_and_capture(options);
    EXPECT_TRUE(ran.is_ok()) << ran.error_text();
    return ran.release_value();
}

} // namespace

TEST(ProcessTree, a_stopped_or_ended_child_takes_what_it_started_with_it_also_outside_its_group)
{
    // One grandchild stays in the child's group, one leaves it (setsid).
    std::string const script = "setsid sleep 300 & sleep 300 & ";
    struct Case {
        char const* name;
        std::string tail; // how the child itself goes on
        bool stop;
    };
    for (auto const& test : { Case { "stopped", "wait", true }, Case { "ended", "exit 0", false } }) {
        SCOPED_TRACE(test.name);
        Child child;
        ASSERT_TRUE(child.start({ "/bin/sh", "-c", script + test.tail }, { "PATH=/usr/bin:/bin" }));
        auto mark = child.mark();
        ASSERT_TRUE(wait_for_count(mark, test.stop ? 3 : 2)) << processes_of(mark).size();
        if (test.stop) {
            child.stop();
        } else {
            auto status = child.wait(10s);
            ASSERT_TRUE(status.has_value());
        }
        EXPECT_TRUE(processes_of(mark).empty());
    }
}

TEST(ProcessTree, the_leftover_check_names_a_marked_process_of_its_build_folder_only)
{
    TempDir build;
    TempDir elsewhere;
    auto check = [&] { return leftover_check(build.path()); };
    EXPECT_TRUE(check().status.success());

    auto mark = new_peer_mark();
    Child other;
    ASSERT_TRUE(other.start({ "/bin/sleep", "300" }, { "DOVOZ_TEST_TREE=" + elsewhere.path().string(), mark }));
    Child ours;
    ASSERT_TRUE(ours.start({ "/bin/sleep", "301" }, { "DOVOZ_TEST_TREE=" + build.path().string(), mark }));
    ASSERT_TRUE(wait_for_count(mark, 2));
    auto found = check();
    EXPECT_EQ(found.status.code(), 1);
    EXPECT_NE(found.stdout_text.find(std::to_string(ours.pid()) + ": /bin/sleep 301"), std::string::npos)
        << found.stdout_text;
    EXPECT_EQ(found.stdout_text.find("sleep 300"), std::string::npos) << found.stdout_text;

    ours.stop();
    EXPECT_TRUE(check().status.success());
}

// CTest passes the build folder as it is spelled, which may go through a
// symbolic link; the check finds the mark whichever spelling either side uses.
TEST(ProcessTree, the_leftover_check_finds_a_marked_process_through_a_symbolic_link)
{
    TempDir scratch;
    auto real = scratch.path() / "real-build";
    auto link = scratch.path() / "linked-build";
    std::filesystem::create_directory(real);
    std::filesystem::create_directory_symlink(real, link);
    struct Case {
        std::filesystem::path marked;
        std::filesystem::path checked;
    };
    for (auto const& c : { Case { link, real }, Case { real, link }, Case { link, link } }) {
        SCOPED_TRACE("marked " + c.marked.string() + ", checked " + c.checked.string());
        auto mark = new_peer_mark();
        Child marked;
        ASSERT_TRUE(marked.start({ "/bin/sleep", "302" }, { "DOVOZ_TEST_TREE=" + c.marked.string(), mark }));
        ASSERT_TRUE(wait_for_count(mark, 1));
        auto found = leftover_check(c.checked);
        EXPECT_EQ(found.status.code(), 1);
        EXPECT_NE(found.stdout_text.find(std::to_string(marked.pid()) + ": /bin/sleep 302"), std::string::npos)
            << found.stdout_text;
        marked.stop();
    }
}
