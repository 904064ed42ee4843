/*
 * Runs real programs, mostly small shell scripts, to check how children are started, captured,
 * stopped and reaped. A test fills ProcessOptions and then captures a whole run, holds a
 * ChildProcess handle, or starts a detached program and gets just its process id. Handles kill
 * their child when dropped, while detached programs go on by themselves. Two tests ask whether
 * this process has any child at all, so every other test here has to leave its own children
 * reaped.
 */
#include "platform/process.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace dovoz;

namespace {

// After "-c" and the script, the shell takes "sh" as $0 and "first argument" as $1. The default
// environment holds a PATH and nothing else.
ProcessOptions shell(std::string const& script, Environment environment = { "PATH=/usr/bin:/bin" })
{
    ProcessOptions options;
    options.executable = "/bin/sh";
    options.arguments = { "-c", script, "sh", "first argument" };
    options.environment = std::move(environment);
    return options;
}

} // namespace

TEST(ProcessTest, child_gets_exactly_the_given_arguments_and_environment)
{
    ::setenv("DOVOZ_TEST_SECRET", "must-not-leak", 1);
    // The script prints $1, a variable it was given and one set only in the parent. The last is
    // empty in the child, so the expected output ends right after the second bar.
    auto output = run_and_capture(shell("printf '%s|%s|%s' \"$1\" \"$GIVEN\" \"$DOVOZ_TEST_SECRET\"; echo oops >&2",
        { "PATH=/usr/bin:/bin", "GIVEN=yes" }));
    ::unsetenv("DOVOZ_TEST_SECRET");
    ASSERT_TRUE(output.is_ok()) << output.error_text();
    EXPECT_TRUE(output.value().status.success());
    EXPECT_EQ(output.value().stdout_text, "first argument|yes|");
    EXPECT_EQ(output.value().stderr_text, "oops\n");
}

TEST(ProcessTest, standard_input_is_closed_for_captured_runs)
{
    ProcessOptions options;
    options.executable = "cat";
    options.environment = { "PATH=/usr/bin:/bin" };
    // cat copies its input until the end. Success with no output means it met the end of input at
    // once, without waiting and without a read error.
    auto output = run_and_capture(options);
    ASSERT_TRUE(output.is_ok()) << output.error_text();
    EXPECT_TRUE(output.value().status.success());
    EXPECT_EQ(output.value().stdout_text, "");
}

TEST(ProcessTest, missing_programs_fail_with_the_system_text)
{
    ProcessOptions by_path;
    by_path.executable = "/nonexistent/llama-server";
    // The failure comes from spawn itself, with the system's text, not from a child that starts
    // and exits with an error code.
    auto spawned = ChildProcess::spawn(by_path);
    ASSERT_TRUE(spawned.is_error());
    EXPECT_EQ(spawned.error_text(), "No such file or directory");

    ProcessOptions by_name;
    by_name.executable = "no-such-program-anywhere";
    by_name.environment = { "PATH=/usr/bin:/bin" };
    EXPECT_EQ(ChildProcess::spawn(by_name).error_text(), "No such file or directory");

    dovoz::testing::TempDir dir;
    // A newly written file has no execute permission, so the path exists but cannot be run, which
    // gives a different error from a missing one.
    auto not_executable = dir.path() / "plain.txt";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    by_path.executable = not_executable;
    EXPECT_EQ(ChildProcess::spawn(by_path).error_text(), "Permission denied");
}

TEST(ProcessTest, a_name_is_found_on_the_path_as_a_shell_finds_it)
{
    dovoz::testing::TempDir dir;
    // Permissions are set after writing, since a file that is already read-only could not be
    // opened for writing by an ordinary user.
    auto make = [&](std::string const& relative, bool executable) {
        auto path = dir.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        std::filesystem::permissions(path,
            executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
        return path;
    };
    make("plain/tool", false);
    std::filesystem::create_directories(dir.path() / "folder/tool");
    auto first = make("first/tool", true);
    auto second = make("second/tool", true);
    // "PATH=" is 5 characters long, so a colon goes before every folder except the first, as in
    // "PATH=/t/plain:/t/folder".
    auto path_of = [&](std::initializer_list<char const*> dirs) {
        std::string value = "PATH=";
        for (auto const* name : dirs)
            value += (value.size() > 5 ? ":" : "") + (dir.path() / name).string();
        return Environment { value };
    };

    // A file that is not executable and a folder of the name are passed over.
    EXPECT_EQ(find_on_path("tool", path_of({ "plain", "folder", "first", "second" })).value(), first);
    EXPECT_EQ(find_on_path("tool", path_of({ "second", "first" })).value(), second);
    // The file that cannot be executed is not reported as such: if no folder has a usable match,
    // the error is the one for a missing program.
    EXPECT_EQ(find_on_path("tool", path_of({ "plain", "folder" })).error_text(), "No such file or directory");
    // The file does exist below that folder, but a name with a slash in it is not searched for on
    // the path.
    EXPECT_EQ(find_on_path("first/tool", path_of({ "." })).error_text(), "No such file or directory");
    EXPECT_EQ(find_on_path("", path_of({ "first" })).error_text(), "No such file or directory");
    // Without a PATH, the system's usual folders.
    EXPECT_EQ(find_on_path("sh", {}).value(), std::filesystem::path("/usr/bin/sh"));
}

TEST(ProcessTest, exit_status_names_the_code_or_the_signal)
{
    auto exited = run_and_capture(shell("exit 3"));
    ASSERT_TRUE(exited.is_ok());
    EXPECT_EQ(exited.value().status.to_string(), "exit status: 3");
    EXPECT_FALSE(exited.value().status.success());

    auto child = ChildProcess::spawn(shell("sleep 30")).release_value();
    // The kill only sends the signal. The wait that follows collects the status, in which the
    // signal takes the place of an exit code.
    ASSERT_TRUE(child->kill().is_ok());
    auto status = child->wait();
    ASSERT_TRUE(status.is_ok());
    EXPECT_EQ(status.value().to_string(), "signal: 9 (SIGKILL)");
}

TEST(ProcessTest, stderr_goes_to_the_given_file_and_stdout_is_discarded)
{
    dovoz::testing::TempDir dir;
    auto log_path = dir.path() / "child.log";
    UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    auto options = shell("echo to-stdout; echo to-stderr >&2");
    // Only the descriptor's number is handed over. The log object still owns it and has to stay
    // open while the child is started.
    options.stderr_target = StreamTarget::to_fd(log.get());
    auto child = ChildProcess::spawn(options).release_value();
    // The file is read after the child has ended, when its output is complete.
    ASSERT_TRUE(child->wait().is_ok());
    std::stringstream text;
    text << std::ifstream(log_path).rdbuf();
    EXPECT_EQ(text.str(), "to-stderr\n");
}

TEST(ProcessTest, stop_asks_first_then_forces)
{
    // A shell runs its trap only between foreground commands, so the short sleeps keep the
    // reaction to TERM quick. Exit code 7 can come only from the trap, which shows that the child
    // was asked before being forced.
    auto polite = ChildProcess::spawn(shell("trap 'exit 7' TERM; while :; do sleep 0.02; done")).release_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the shell install its trap
    auto status = polite->stop(std::chrono::seconds(5));
    ASSERT_TRUE(status.is_ok());
    EXPECT_EQ(status.value().to_string(), "exit status: 7");

    // An empty trap makes the shell ignore TERM, so only the forced kill after the 200 ms of grace
    // can end it.
    auto stubborn = ChildProcess::spawn(shell("trap '' TERM; while :; do sleep 0.02; done")).release_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = stubborn->stop(std::chrono::milliseconds(200));
    ASSERT_TRUE(status.is_ok());
    EXPECT_EQ(status.value().signal(), SIGKILL);
}

TEST(ProcessTest, kill_takes_the_childs_whole_process_group)
{
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    // The shell starts a sleep in the background, prints that process's id and waits, so both are
    // alive when the kill comes.
    auto options = shell("sleep 30 & echo $!; wait");
    options.stdout_target = StreamTarget::to_fd(write_end.get());
    auto child = ChildProcess::spawn(options).release_value();
    // While this process held a write end, its read could never see the end of the pipe, and a
    // shell that died before printing would leave the loop below hanging.
    write_end.reset();

    std::string line;
    char c;
    while (::read(read_end.get(), &c, 1) == 1 && c != '\n')
        line += c;
    pid_t grandchild = std::stoi(line);
    // The child leads its group, so the group id equals its own process id and a background
    // process inherits it.
    EXPECT_EQ(::getpgid(grandchild), child->pid());

    ASSERT_TRUE(child->kill().is_ok());
    ASSERT_TRUE(child->wait().is_ok());
    // The grandchild is not ours to wait for, so its end has to be observed from outside.
    EXPECT_TRUE(dovoz::testing::process_gone(grandchild));
}

TEST(ProcessTest, dropping_the_handle_kills_and_reaps_the_child)
{
    // Declared outside the block so that the number outlives the handle, which is destroyed at the
    // closing brace.
    pid_t pid;
    {
        auto child = ChildProcess::spawn(shell("sleep 30")).release_value();
        pid = child->pid();
    }
    EXPECT_TRUE(dovoz::testing::process_gone(pid));
}

TEST(ProcessTest, child_outlives_the_spawning_thread_but_not_the_application)
{
    ProcessOptions probe;
    probe.executable = DOVOZ_PROCESS_ORPHAN_PROBE;
    probe.arguments = { "/bin/sleep", "30" };
    probe.environment = current_environment();
    // Returns after the probe has exited, so by the final check the application that started the
    // orphan is already gone.
    auto output = run_and_capture(probe);
    ASSERT_TRUE(output.is_ok()) << output.error_text();
    std::istringstream lines(output.value().stdout_text);
    // Stays 0 if the probe printed no number, and the assertion below then shows the probe's error
    // output.
    pid_t orphan = 0;
    std::string alive;
    lines >> orphan >> alive;
    ASSERT_GT(orphan, 0) << output.value().stderr_text;
    EXPECT_EQ(alive, "alive"); // The thread that started it had ended by then.
    EXPECT_TRUE(dovoz::testing::process_gone(orphan));
}

TEST(ProcessTest, environment_entries_are_replaced_and_filtered)
{
    Environment environment { "PATH=/bin", "VORSEL_FIREBASE_API_KEY=k", "VORSEL_X=1", "LD_LIBRARY_PATH=/old" };
    // An existing entry is replaced where it stands, while the new DYLD_LIBRARY_PATH goes to the
    // end.
    set_environment_entry(environment, "LD_LIBRARY_PATH", "/new");
    set_environment_entry(environment, "DYLD_LIBRARY_PATH", "/new");
    remove_environment_entries_with_prefix(environment, "VORSEL_");
    EXPECT_EQ(environment, (Environment { "PATH=/bin", "LD_LIBRARY_PATH=/new", "DYLD_LIBRARY_PATH=/new" }));
}

TEST(ProcessTest, own_environment_variables_reach_this_process_but_no_child)
{
    ::setenv("DOVOZ_TEST_USER_SWITCH", "user", 1);
    set_own_environment_variable("DOVOZ_TEST_OWN_SWITCH", "own");
    // The variable was already set above, so this call has to leave its value alone.
    set_own_environment_variable("DOVOZ_TEST_USER_SWITCH", "own");
    // Our own libraries read both; the user's value stands.
    EXPECT_STREQ(::getenv("DOVOZ_TEST_OWN_SWITCH"), "own");
    EXPECT_STREQ(::getenv("DOVOZ_TEST_USER_SWITCH"), "user");
    // The form ${NAME-unset} prints "unset" only if the variable does not exist. An empty value
    // would print nothing, so the two cases stay apart.
    auto output = run_and_capture(shell("printf '%s|%s' \"${DOVOZ_TEST_OWN_SWITCH-unset}\" \"$DOVOZ_TEST_USER_SWITCH\"",
        current_environment()));
    ::unsetenv("DOVOZ_TEST_USER_SWITCH");
    ASSERT_TRUE(output.is_ok()) << output.error_text();
    EXPECT_EQ(output.value().stdout_text, "unset|user");
}

TEST(ProcessTest, a_detached_program_is_not_our_child_and_outlives_its_start)
{
    dovoz::testing::TempDir dir;
    auto marker = dir.path() / "started";
    // exec replaces the shell without changing the process id, so the returned id still names the
    // program once it has become sleep.
    auto started = spawn_detached(shell("echo $$ > '" + marker.string() + "'; exec sleep 30"));
    ASSERT_TRUE(started.is_ok()) << started.error_text();
    auto pid = started.value();
    // Waits at most 200 times 10 ms, about 2 seconds, for the script to reach its first command.
    for (int attempt = 0; attempt < 200 && !std::filesystem::exists(marker); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Neither the program nor the helper that started it is a child of
    // ours, living or a zombie: nothing is left for us to reap.
    errno = 0;
    // With no children at all, waitpid returns -1 and sets ECHILD. A living child would give 0,
    // and a zombie its id.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(dovoz::testing::process_running(pid));
    EXPECT_NE(dovoz::testing::parent_of(pid), ::getpid());
    // It has a session and process group of its own, so no signal to ours
    // or our terminal reaches it.
    EXPECT_NE(::getpgid(pid), ::getpgrp());
    EXPECT_NE(::getsid(pid), ::getsid(0));

    ::kill(pid, SIGKILL);
    // No handle will end a detached program, so without the kill above it would sleep on for its
    // 30 seconds.
    EXPECT_TRUE(dovoz::testing::process_gone(pid));
}

TEST(ProcessTest, a_detached_start_that_cannot_run_says_why)
{
    ProcessOptions missing;
    missing.executable = "/nonexistent/xdg-open";
    auto started = spawn_detached(missing);
    ASSERT_TRUE(started.is_error());
    EXPECT_EQ(started.error_text(), "No such file or directory");
    errno = 0;
    // A failed start must not leave the helper process behind either.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTest, a_detached_child_runs_to_its_end_and_is_reaped)
{
    dovoz::testing::TempDir dir;
    auto marker = dir.path() / "done";
    auto pid = spawn_detached(shell("sleep 0.2; echo \"$1\" > '" + marker.string() + "'"));
    ASSERT_TRUE(pid.is_ok()) << pid.error_text();
    // kill(pid, 0) still succeeds for a zombie, so ESRCH means it was reaped.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The loop also ends at the deadline, so the signal is tried once more below to tell the two
    // endings apart and to set errno afresh.
    while (::kill(pid.value(), 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(pid.value(), 0), 0);
    EXPECT_EQ(errno, ESRCH);
    // The script had run to its end, so the file is complete. The line break comes from echo.
    EXPECT_EQ(dovoz::testing::read_text(marker), "first argument\n");

    ProcessOptions missing;
    missing.executable = "/no/such/opener";
    EXPECT_EQ(spawn_detached(missing).error_text(), "No such file or directory");
}
