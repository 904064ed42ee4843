#pragma once
// Runs a window executable (the application, the window probe, the
// benchmark's bare window) under a private X server with a fresh home, for
// the window tests and the window benchmark. The WebKit and session-bus
// settings live here, not in the product.

#include "platform/json.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dovoz::testing {

// The program's path in PATH, when it is there and executable.
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string const& name);

// A child process in a process group of its own, which it shares with what
// it starts; with its whole tree killed and waited for when it ends, is
// stopped, or its owner leaves early.
class Child {
public:
    Child() = default;
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;
    ~Child() { stop(); }

    // Standard input is the null device; standard output and error go to
    // output + ".stdout" / ".stderr" when output is set. Descriptors without
    // close-on-exec stay open in the child.
    bool start(std::vector<std::string> const& argv, std::vector<std::string> const& env,
        std::optional<std::filesystem::path> output = std::nullopt);

    // The wait status, or nullopt when the child was still running at the
    // deadline (it is then killed). What it started and left running is
    // killed either way.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // SIGKILL to the whole tree, then reap; a tree that outlives the kill
    // fails the calling test.
    void stop();

    // Started and not yet ended. Once it has ended it is reaped, and what
    // it left running is killed.
    [[nodiscard]] bool running();

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // The environment entry that the child and all it starts carry.
    [[nodiscard]] std::string const& mark() const { return m_mark; }

private:
    // Kills what is left of the tree while the child, ended or not, is still
    // unreaped, so that its id still names our group.
    void end_tree();

    pid_t m_pid { -1 };
    std::string m_mark;
};

// A private Xvfb on a display number it picks itself.
class XServer {
public:
    // Returns an error text, empty on success.
    std::string start();
    [[nodiscard]] std::string const& display() const { return m_display; }

private:
    Child m_process;
    std::string m_display;
};

// A private session bus shared by several window runs, so that a run's time
// does not include starting one.
class SessionBus {
public:
    // Returns an error text, empty on success.
    std::string start();
    [[nodiscard]] std::string const& address() const { return m_address; }

private:
    Child m_process;
    std::string m_address;
};

struct WindowLaunch {
    std::filesystem::path executable;
    // Holds the run's home, data, cache, config, runtime and report folders.
    std::filesystem::path dir;
    // Empty: no display at all.
    std::string display;
    // Empty: the window gets a session bus of its own that ends with it.
    std::string session_bus;
    // Ask the window for its first-screen report (the window probe and the
    // bare window then close themselves).
    bool report { true };
    // The data home is a plain file, so that the setup hook fails.
    bool data_home_is_a_file { false };
    // False: a later launch over the folders of an earlier one, which are
    // left as they are.
    bool fresh { true };
    // The application's standard output and error go to dir/NAME.stdout and
    // dir/NAME.stderr; those of the private session bus and what it starts,
    // to dir/NAME-session.stdout and .stderr.
    std::string output_name { "window" };
};

// Creates the launch's folders afresh (unless told not to) and starts the
// window, with standard output and error in dir/window.stdout and
// dir/window.stderr. Returns the
// monotonic time in microseconds just before the start; nullopt when the
// window could not be started.
std::optional<std::int64_t> start_window(Child& child, WindowLaunch const& launch);

struct WindowRun {
    std::filesystem::path dir;
    std::optional<int> status;
    std::string stderr_text;
    // The monotonic clock in microseconds (as the window's report gives it)
    // just before the start and after the end.
    std::int64_t started_us { 0 };
    std::int64_t ended_us { 0 };
    // report.json and exit.json; null when missing or not JSON.
    Json report;
    Json exit_report;
};

// Starts the window and waits up to two minutes for it to end.
[[nodiscard]] WindowRun run_window(WindowLaunch const& launch);

// The monotonic clock in microseconds, the clock of the report's times.
[[nodiscard]] std::int64_t monotonic_now_us();

// The X windows on display whose name is title, as xwininfo (x11-utils)
// lists them ("0x20000e"); empty when there are none or xwininfo is missing.
[[nodiscard]] std::vector<std::string> x_windows_named(std::string const& display, std::string const& title);

// Waits up to timeout for count windows named title and returns those seen last.
[[nodiscard]] std::vector<std::string> wait_for_x_windows(
    std::string const& display, std::string const& title, std::size_t count, std::chrono::milliseconds timeout);

// One property of an X window as xprop prints it, with a format string
// ("32c" for CARDINALs as numbers); empty when it cannot be read.
[[nodiscard]] std::string x_property(std::string const& display, std::string const& window,
    std::string const& property, std::string const& format = "");

} // namespace dovoz::testing
