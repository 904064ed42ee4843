#include "platform/process.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#    define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace dovoz {

namespace {

std::string errno_text(int error_number) { return std::strerror(error_number); }

// Every fork happens on this one long-lived thread. A child's parent-death
// signal fires when the thread that forked it ends, not the process, and the
// pool threads that run commands end when they have been idle a while.
// Started on the first spawn, so nothing runs before a child is wanted.
class Spawner {
public:
    static Spawner& instance()
    {
        static Spawner spawner;
        return spawner;
    }

    template<typename F>
    auto run(F&& work) -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        std::packaged_task<R()> task(std::forward<F>(work));
        auto future = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_queue.emplace_back([&task] { task(); });
        }
        m_wake.notify_one();
        // The caller waits here, so the task may live on its stack.
        return future.get();
    }

    ~Spawner()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

private:
    Spawner() : m_thread([this] { loop(); }) { }

    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue; // Guarded by m_mutex.
    bool m_stopping { false };                 // Guarded by m_mutex.
    std::thread m_thread;
};

std::string environment_value(Environment const& environment, std::string_view name)
{
    for (auto const& entry : environment) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return {};
}

bool is_executable_file(std::filesystem::path const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A bare name is looked up in the child's PATH here, before the fork, since
// the search allocates and the forked child may not.
Result<std::filesystem::path> resolve_executable(ProcessOptions const& options)
{
    auto const& name = options.executable.native();
    if (name.find('/') != std::string::npos)
        return options.executable;
    return find_on_path(name, options.environment);
}

struct PreparedExec {
    std::string path;
    std::vector<std::string> argv_storage;
    std::vector<std::string> envp_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
    int stream_fds[3] { -1, -1, -1 }; // -1: inherit
    bool die_with_parent { true };
    bool own_process_group { true };
    std::string working_directory;
    long max_fd { 1024 };
};

void write_errno_and_exit(int error_fd, int error_number)
{
    auto ignored = ::write(error_fd, &error_number, sizeof error_number);
    (void)ignored;
    ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void exec_child(PreparedExec const& prepared, int error_fd, pid_t parent)
{
    if (prepared.own_process_group)
        ::setpgid(0, 0);
    if (prepared.die_with_parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            write_errno_and_exit(error_fd, errno);
        // The parent may have ended before the request took effect.
        if (::getppid() != parent)
            ::_exit(127);
    }

    // Ignored signals and the blocked mask survive exec; the child starts clean.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number != SIGKILL && signal_number != SIGSTOP)
            ::sigaction(signal_number, &default_action, nullptr);
    }
    sigset_t empty_set;
    sigemptyset(&empty_set);
    ::sigprocmask(SIG_SETMASK, &empty_set, nullptr);

    // Move the sources out of 0..2 first, so one target never clobbers another's source.
    int moved[3] { -1, -1, -1 };
    for (int stream = 0; stream < 3; ++stream) {
        if (prepared.stream_fds[stream] < 0)
            continue;
        moved[stream] = ::fcntl(prepared.stream_fds[stream], F_DUPFD_CLOEXEC, 3);
        if (moved[stream] < 0)
            write_errno_and_exit(error_fd, errno);
    }
    for (int stream = 0; stream < 3; ++stream) {
        if (moved[stream] >= 0 && ::dup2(moved[stream], stream) < 0)
            write_errno_and_exit(error_fd, errno);
    }

    // Nothing else of ours reaches the program.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (long fd = 3; fd < prepared.max_fd; ++fd) {
            if (fd != error_fd)
                ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        }
    }

    if (!prepared.working_directory.empty() && ::chdir(prepared.working_directory.c_str()) != 0)
        write_errno_and_exit(error_fd, errno);

    ::execve(prepared.path.c_str(), prepared.argv.data(), prepared.envp.data());
    write_errno_and_exit(error_fd, errno);
    ::_exit(127);
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Both ends close at exec.
Result<Pipe> open_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error(errno_text(errno));
    return Pipe { UniqueFd(fds[0]), UniqueFd(fds[1]) };
}

// Reads a pipe to its end: the pipe closes once every writer has exec'd or ended.
std::string read_until_closed(int fd)
{
    std::string received;
    char buffer[64];
    for (;;) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return received;
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

// What a child wrote on its error pipe before exec failed: its errno.
int reported_errno(std::string const& report)
{
    int error_number = EIO;
    if (report.size() == sizeof error_number)
        std::memcpy(&error_number, report.data(), sizeof error_number);
    return error_number;
}

Result<pid_t> fork_and_exec(PreparedExec const& prepared)
{
    auto [read_end, write_end] = TRY(open_pipe());

    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        return Error(errno_text(errno));
    if (pid == 0)
        exec_child(prepared, write_end.get(), parent);

    if (prepared.own_process_group)
        ::setpgid(pid, pid); // Also from here, so the group exists before anyone signals it.
    write_end.reset();

    auto report = read_until_closed(read_end.get());
    if (report.empty())
        return pid; // The pipe closed at exec: the program runs.

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return Error(errno_text(reported_errno(report)));
}

// A helper child starts a session of its own, forks the program and ends at
// once; we reap the helper here, so the program is never our child: it is
// not stopped when we end and leaves no zombie of ours. The helper reports
// the program's id (or minus its own errno) through one pipe; the program
// reports a failed exec through the other, as fork_and_exec does.
Result<pid_t> fork_and_exec_detached(PreparedExec const& prepared)
{
    auto [id_read, id_write] = TRY(open_pipe());
    auto [exec_read, exec_write] = TRY(open_pipe());

    pid_t helper = ::fork();
    if (helper < 0)
        return Error(errno_text(errno));
    if (helper == 0) {
        int report = 0;
        if (::setsid() < 0) {
            report = -errno;
        } else {
            // _Fork: only async-signal-safe calls in a child of a threaded process.
            pid_t program = ::_Fork();
            if (program == 0)
                exec_child(prepared, exec_write.get(), 0);
            report = program < 0 ? -errno : program;
        }
        auto ignored = ::write(id_write.get(), &report, sizeof report);
        (void)ignored;
        ::_exit(0);
    }
    id_write.reset();
    exec_write.reset();
    int status = 0;
    while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) { }

    auto id_report = read_until_closed(id_read.get());
    int report = 0;
    if (id_report.size() != sizeof report)
        return Error(errno_text(EIO));
    std::memcpy(&report, id_report.data(), sizeof report);
    if (report <= 0)
        return Error(errno_text(report < 0 ? -report : EIO));
    auto exec_report = read_until_closed(exec_read.get());
    if (exec_report.empty())
        return static_cast<pid_t>(report);
    return Error(errno_text(reported_errno(exec_report)));
}

} // namespace

Result<std::filesystem::path> find_on_path(std::string const& name, Environment const& environment)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return Error(errno_text(ENOENT));
    auto search = environment_value(environment, "PATH");
    if (search.empty())
        search = "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= search.size()) {
        auto end = search.find(':', start);
        if (end == std::string::npos)
            end = search.size();
        std::filesystem::path dir = search.substr(start, end - start);
        if (dir.empty())
            dir = ".";
        auto candidate = dir / name;
        if (is_executable_file(candidate))
            return candidate;
        start = end + 1;
    }
    return Error(errno_text(ENOENT));
}

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

namespace {

// The names set by set_own_environment_variable. Set before other threads
// start, read by any thread after.
std::mutex own_variables_mutex;
std::vector<std::string> own_variables; // Guarded by own_variables_mutex.

bool is_named(std::string_view entry, std::vector<std::string> const& names)
{
    for (auto const& name : names)
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return true;
    return false;
}

} // namespace

Environment current_environment()
{
    std::lock_guard lock(own_variables_mutex);
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!is_named(*entry, own_variables))
            environment.emplace_back(*entry);
    return environment;
}

void set_own_environment_variable(std::string_view name, std::string_view value)
{
    auto key = std::string(name);
    if (::getenv(key.c_str()))
        return;
    if (::setenv(key.c_str(), std::string(value).c_str(), 0) != 0)
        return;
    std::lock_guard lock(own_variables_mutex);
    own_variables.push_back(std::move(key));
}

void set_environment_entry(Environment& environment, std::string_view name, std::string_view value)
{
    std::string entry = std::string(name) + "=" + std::string(value);
    for (auto& existing : environment) {
        if (existing.size() > name.size() && existing.compare(0, name.size(), name) == 0
            && existing[name.size()] == '=') {
            existing = std::move(entry);
            return;
        }
    }
    environment.push_back(std::move(entry));
}

void remove_environment_entries_with_prefix(Environment& environment, std::string_view prefix)
{
    std::erase_if(environment, [&](std::string const& entry) { return entry.starts_with(prefix); });
}

bool ExitStatus::success() const { return code() == 0; }

std::optional<int> ExitStatus::code() const
{
    if (WIFEXITED(m_wait_status))
        return WEXITSTATUS(m_wait_status);
    return std::nullopt;
}

std::optional<int> ExitStatus::signal() const
{
    if (WIFSIGNALED(m_wait_status))
        return WTERMSIG(m_wait_status);
    return std::nullopt;
}

std::string ExitStatus::to_string() const
{
    if (auto exit_code = code())
        return "exit status: " + std::to_string(*exit_code);
    if (auto signal_number = signal()) {
        std::string text = "signal: " + std::to_string(*signal_number);
        if (char const* name = ::sigabbrev_np(*signal_number))
            text += std::string(" (SIG") + name + ")";
        if (WCOREDUMP(m_wait_status))
            text += " (core dumped)";
        return text;
    }
    return "unknown wait status " + std::to_string(m_wait_status);
}

namespace {

// Fills prepared from options, before the fork: the child may not allocate.
// null_fd stands for the null device and must stay open until the fork.
Result<void> prepare_exec(ProcessOptions const& options, int null_fd, PreparedExec& prepared)
{
    auto path = TRY(resolve_executable(options));
    prepared.path = path.native();
    prepared.argv_storage.push_back(options.executable.native());
    for (auto const& argument : options.arguments)
        prepared.argv_storage.push_back(argument);
    prepared.envp_storage = options.environment;
    for (auto& argument : prepared.argv_storage)
        prepared.argv.push_back(argument.data());
    prepared.argv.push_back(nullptr);
    for (auto& entry : prepared.envp_storage)
        prepared.envp.push_back(entry.data());
    prepared.envp.push_back(nullptr);

    StreamTarget const targets[3] { options.stdin_target, options.stdout_target, options.stderr_target };
    for (int stream = 0; stream < 3; ++stream) {
        switch (targets[stream].kind) {
        case StreamTarget::Kind::Null:
            prepared.stream_fds[stream] = null_fd;
            break;
        case StreamTarget::Kind::Inherit:
            prepared.stream_fds[stream] = -1;
            break;
        case StreamTarget::Kind::Fd:
            if (targets[stream].fd < 0)
                return Error(errno_text(EBADF));
            prepared.stream_fds[stream] = targets[stream].fd;
            break;
        }
    }
    prepared.die_with_parent = options.die_with_parent;
    prepared.own_process_group = options.own_process_group;
    if (options.working_directory)
        prepared.working_directory = options.working_directory->native();
    long open_max = ::sysconf(_SC_OPEN_MAX);
    prepared.max_fd = open_max > 0 && open_max < 65536 ? open_max : 65536;
    return {};
}

} // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(ProcessOptions const& options)
{
    UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_device.valid())
        return Error(errno_text(errno));
    PreparedExec prepared;
    TRY(prepare_exec(options, null_device.get(), prepared));
    auto pid = TRY(Spawner::instance().run([&prepared] { return fork_and_exec(prepared); }));
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, options.own_process_group));
}

Result<pid_t> spawn_detached(ProcessOptions const& options)
{
    UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_device.valid())
        return Error(errno_text(errno));
    PreparedExec prepared;
    TRY(prepare_exec(options, null_device.get(), prepared));
    // The helper's new session is the program's own group; nothing of ours
    // may stop it.
    prepared.die_with_parent = false;
    prepared.own_process_group = false;
    return Spawner::instance().run([&prepared] { return fork_and_exec_detached(prepared); });
}

ChildProcess::~ChildProcess()
{
    if (m_status)
        return;
    (void)kill();
    (void)wait();
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait()
{
    if (m_status)
        return std::optional<ExitStatus>(m_status);
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return Error(errno_text(errno));
    if (result == 0)
        return std::optional<ExitStatus> {};
    m_status = ExitStatus(status);
    return std::optional<ExitStatus>(m_status);
}

Result<ExitStatus> ChildProcess::wait()
{
    if (m_status)
        return *m_status;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return Error(errno_text(errno));
    m_status = ExitStatus(status);
    return *m_status;
}

Result<void> ChildProcess::send(int signal_number)
{
    if (m_status)
        return {};
    // The group goes too, so a server's own helpers do not linger. Until it
    // is reaped the child keeps its id, so the group id is still ours.
    if (m_own_group && ::kill(-m_pid, signal_number) == 0)
        return {};
    if (::kill(m_pid, signal_number) != 0)
        return Error(errno_text(errno));
    return {};
}

Result<void> ChildProcess::kill() { return send(SIGKILL); }

Result<ExitStatus> ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (m_status)
        return *m_status;
    (void)send(SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        auto status = TRY(try_wait());
        if (status)
            return *status;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)send(SIGKILL);
    return wait();
}

Result<CapturedOutput> run_and_capture(ProcessOptions options)
{
    auto [out_read, out_write] = TRY(open_pipe());
    auto [err_read, err_write] = TRY(open_pipe());

    options.stdin_target = StreamTarget::null();
    options.stdout_target = StreamTarget::to_fd(out_write.get());
    options.stderr_target = StreamTarget::to_fd(err_write.get());
    auto child = TRY(ChildProcess::spawn(options));
    out_write.reset();
    err_write.reset();

    std::string captured[2];
    pollfd fds[2] { { out_read.get(), POLLIN, 0 }, { err_read.get(), POLLIN, 0 } };
    int open_count = 2;
    char buffer[16384];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return Error(errno_text(errno)); // The child is killed and reaped with its handle.
        }
        for (int index = 0; index < 2; ++index) {
            if (fds[index].fd < 0 || fds[index].revents == 0)
                continue;
            auto n = ::read(fds[index].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                fds[index].fd = -1;
                --open_count;
                continue;
            }
            captured[index].append(buffer, static_cast<std::size_t>(n));
        }
    }
    auto status = TRY(child->wait());
    return CapturedOutput { status, std::move(captured[0]), std::move(captured[1]) };
}

} // namespace dovoz
