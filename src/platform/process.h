#pragma once
// Child processes: one unit that starts a program with an explicit argument
// list and environment, wires its standard streams, and stops it, gracefully
// first, then by force. Children start in their own process group and, when
// asked, die with this process, so none outlives the application; the one
// exception is a detached start, for programs that are the user's.
// Any thread; one ChildProcess is used by one owner at a time.

#include "platform/result.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace dovoz {

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) { }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) { }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd { -1 };
};

// Where one standard stream of a child goes.
struct StreamTarget {
    enum class Kind {
        Null,    // the null device: reads see end of file, writes are dropped
        Inherit, // the same stream as ours
        Fd,      // a descriptor we keep open; the child gets a copy
    };
    Kind kind { Kind::Null };
    int fd { -1 };

    static StreamTarget null() { return { Kind::Null, -1 }; }
    static StreamTarget inherit() { return { Kind::Inherit, -1 }; }
    static StreamTarget to_fd(int fd) { return { Kind::Fd, fd }; }
};

// The environment a child gets, as "NAME=value" entries, exactly.
using Environment = std::vector<std::string>;

// Our own environment as entries, without the variables set by
// set_own_environment_variable.
[[nodiscard]] Environment current_environment();
// Sets a variable that only this process's own libraries are to read, such as
// a switch of the toolkit's, unless the user has set it already; the
// environments current_environment() gives children leave it out, so no
// program started from here inherits it. Call before any other thread starts:
// the C library's environment is not safe to change beside a reader.
void set_own_environment_variable(std::string_view name, std::string_view value);
// Sets NAME to value, replacing an entry of the same name.
void set_environment_entry(Environment& environment, std::string_view name, std::string_view value);
// Removes every entry whose name starts with prefix.
void remove_environment_entries_with_prefix(Environment& environment, std::string_view prefix);

// The first executable regular file named `name` in the PATH of
// `environment` (the system's usual one when it has none), as a shell finds
// a command. Looked up here, without starting a program.
[[nodiscard]] Result<std::filesystem::path> find_on_path(std::string const& name, Environment const& environment);

struct ProcessOptions {
    // A path, or a bare name looked up in the PATH of `environment`.
    std::filesystem::path executable;
    // Without the program name; argv[0] is the executable as given.
    std::vector<std::string> arguments;
    Environment environment;
    bool die_with_parent { true };
    bool own_process_group { true };
    StreamTarget stdin_target { StreamTarget::null() };
    StreamTarget stdout_target { StreamTarget::null() };
    StreamTarget stderr_target { StreamTarget::null() };
    // Inherited when empty.
    std::optional<std::filesystem::path> working_directory;
};

// How a child ended.
class ExitStatus {
public:
    explicit ExitStatus(int wait_status) : m_wait_status(wait_status) { }

    [[nodiscard]] bool success() const;
    [[nodiscard]] std::optional<int> code() const;
    [[nodiscard]] std::optional<int> signal() const;
    // "exit status: 3" or "signal: 9 (SIGKILL)".
    [[nodiscard]] std::string to_string() const;

private:
    int m_wait_status;
};

class ChildProcess {
public:
    // Starts the program. The error is the system's description of why
    // it could not run (for example "No such file or directory").
    static Result<std::unique_ptr<ChildProcess>> spawn(ProcessOptions const& options);

    // A child still running is killed and waited for: dropping the handle
    // never leaves a process behind.
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    [[nodiscard]] pid_t pid() const { return m_pid; }

    // Without blocking: the status once the child has ended, else nullopt.
    Result<std::optional<ExitStatus>> try_wait();
    Result<ExitStatus> wait();
    // SIGKILL to the child (and its process group). A child already
    // waited for is not signalled, since its id may belong to another.
    Result<void> kill();
    // SIGTERM, up to `grace` for the child to end, then SIGKILL; waits.
    Result<ExitStatus> stop(std::chrono::milliseconds grace);

private:
    ChildProcess(pid_t pid, bool own_group) : m_pid(pid), m_own_group(own_group) { }
    Result<void> send(int signal_number);

    pid_t m_pid;
    bool m_own_group;
    std::optional<ExitStatus> m_status;
};

// Starts a program that is not ours to stop, such as the desktop's URL
// opener: in a session and process group of its own, not killed when we
// end, and never our child (a helper process starts it and is reaped at
// once), so it leaves no zombie behind. die_with_parent and
// own_process_group of options are ignored. Returns the program's id, for
// tests; the error is the system's description, as for spawn.
Result<pid_t> spawn_detached(ProcessOptions const& options);

struct CapturedOutput {
    ExitStatus status;
    std::string stdout_text;
    std::string stderr_text;
};

// Runs a program to its end with standard input closed (the null device) and
// both outputs captured whole. The stream targets of `options` are ignored.
Result<CapturedOutput> run_and_capture(ProcessOptions options);

} // namespace dovoz
