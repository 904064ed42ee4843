#include "support/window_process.h"

#include "support/process_tree.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace dovoz::testing {

namespace fs = std::filesystem;

std::optional<fs::path> find_program(std::string const& name)
{
    char const* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        auto candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

bool Child::start(std::vector<std::string> const& argv, std::vector<std::string> const& env,
    std::optional<fs::path> output)
{
    // The mark follows the child into everything it starts, so that the
    // tree is found even where a process leaves the group.
    m_mark = new_peer_mark();
    auto marked = env;
    for (auto& entry : marked_environment_entries(m_mark)) {
        auto name = entry.substr(0, entry.find('=') + 1);
        bool present = std::any_of(marked.begin(), marked.end(), [&](auto const& e) { return e.starts_with(name); });
        if (!present)
            marked.push_back(std::move(entry));
    }
    std::vector<char*> args;
    for (auto const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& e : marked)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string out = output ? output->string() + ".stdout" : std::string();
    std::string err = output ? output->string() + ".stderr" : std::string();

    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a child of a threaded process.
    // The child reports a failed exec on this pipe; end of file means the
    // exec took place, so start() returns only once the child is the
    // program, holding no descriptor of ours that closes on exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (pid == 0) {
        ::close(report[0]);
        auto fail = [&](int error) {
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        };
        ::setpgid(0, 0);
        // A test that dies (a crash, CTest's time-out) takes the child with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            fail(ESRCH);
        int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0 && in != 0) {
            ::dup2(in, 0);
            ::close(in);
        }
        if (output) {
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0)
                fail(errno);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::close(o);
            ::close(e);
        }
        ::execve(args[0], args.data(), envp.data());
        fail(errno);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    m_pid = pid;
    if (got > 0) {
        // The exec failed: the child has ended, or is about to.
        ::waitpid(pid, nullptr, 0);
        m_pid = -1;
        return false;
    }
    return true;
}

void Child::end_tree()
{
    auto left = kill_tree(m_mark, m_pid);
    if (!left.empty()) {
        std::string listing;
        for (auto const& process : left)
            listing += "\n  " + process;
        ADD_FAILURE() << "processes started by " << m_pid << " outlived SIGKILL for 10 s:" << listing;
    }
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_pid > 0) {
        // Seen ended, but left unreaped until the rest of its tree is gone.
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid) {
            end_tree();
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    return std::nullopt;
}

void Child::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    end_tree();
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

bool Child::running()
{
    if (m_pid <= 0)
        return false;
    siginfo_t info {};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
        return true;
    // Ended: what it left behind goes now, before the id is given up.
    end_tree();
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    return false;
}

namespace {

std::vector<std::string> our_environment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    return env;
}

// Starts a server that writes one line on the descriptor it is told (Xvfb's
// display number, dbus-daemon's address) and returns that line in line.
// "@fd@" in an argument stands for the descriptor's number.
std::string start_and_read_line(
    Child& child, std::string const& program, std::vector<std::string> const& arguments, std::string& line)
{
    auto path = find_program(program);
    if (!path)
        return program + " is not installed (scripts/setup.sh installs it)";
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    // Only the write end is the server's to inherit.
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> argv { path->string() };
    for (auto argument : arguments) {
        if (auto at = argument.find("@fd@"); at != std::string::npos)
            argument.replace(at, 4, std::to_string(fds[1]));
        argv.push_back(std::move(argument));
    }
    bool started = child.start(argv, our_environment());
    ::close(fds[1]);
    if (!started) {
        ::close(fds[0]);
        return program + " did not start";
    }
    std::string text;
    pollfd pending { fds[0], POLLIN, 0 };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&pending, 1, 500) <= 0)
            continue;
        char buffer[256];
        auto got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    if (text.find('\n') == std::string::npos)
        return program + " did not report where it listens";
    line = text.substr(0, text.find('\n'));
    return {};
}

} // namespace

std::int64_t monotonic_now_us()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

namespace {

// The id of the process that serves the X display's abstract socket (the
// one clients try first), or -1 when nothing does.
pid_t x_display_server(int number)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto name = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    pid_t server = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        ucred peer {};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
            server = peer.pid;
    }
    ::close(fd);
    return server;
}

} // namespace

std::string XServer::start()
{
    auto path = find_program("Xvfb");
    if (!path)
        return "Xvfb is not installed (scripts/setup.sh installs it)";
    // Xvfb picks no display number safely on its own: with -displayfd it
    // takes no lock, so servers started at once can end up sharing one
    // number, each holding one of its sockets. A number of our own choice
    // is locked by Xvfb itself, and the server is ours once its lock file
    // names it and the socket that clients try first is its own.
    std::random_device random;
    std::string tried;
    for (int attempt = 0; attempt < 20; ++attempt) {
        int number = 200 + static_cast<int>(random() % 800);
        if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock") || x_display_server(number) != -1)
            continue;
        if (!m_process.start({ path->string(), ":" + std::to_string(number), "-screen", "0", "1920x1200x24",
                "-nolisten", "tcp", "-noreset" },
                our_environment()))
            return "Xvfb did not start";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_process.running() && std::chrono::steady_clock::now() < deadline) {
            auto lock = read_text("/tmp/.X" + std::to_string(number) + "-lock");
            if (std::atoi(lock.c_str()) == m_process.pid() && x_display_server(number) == m_process.pid()) {
                m_display = ":" + std::to_string(number);
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Another server took the number first, or ours never served.
        m_process.stop();
        tried += " :" + std::to_string(number);
    }
    return "Xvfb did not serve a display of its own (tried" + tried + ")";
}

std::string SessionBus::start()
{
    return start_and_read_line(
        m_process, "dbus-daemon", { "--session", "--nofork", "--print-address=@fd@" }, m_address);
}

std::optional<std::int64_t> start_window(Child& child, WindowLaunch const& launch)
{
    auto data = launch.dir / "data";
    if (launch.fresh) {
        fs::remove_all(launch.dir);
        for (auto const* sub : { "home", "cache", "config", "run", "report" })
            fs::create_directories(launch.dir / sub);
        fs::permissions(launch.dir / "run", fs::perms::owner_all, fs::perm_options::replace);
        if (launch.data_home_is_a_file)
            std::ofstream(data) << "not a directory";
        else
            fs::create_directories(data);
    }

    char const* path = std::getenv("PATH");
    std::vector<std::string> env {
        "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
        "HOME=" + (launch.dir / "home").string(),
        "XDG_DATA_HOME=" + data.string(),
        "XDG_CACHE_HOME=" + (launch.dir / "cache").string(),
        "XDG_CONFIG_HOME=" + (launch.dir / "config").string(),
        "XDG_RUNTIME_DIR=" + (launch.dir / "run").string(),
        "LANG=C.UTF-8",
    };
    if (launch.report)
        env.push_back("DOVOZ_TEST_WINDOW_REPORT_DIR=" + (launch.dir / "report").string());
    if (!launch.display.empty())
        env.push_back("DISPLAY=" + launch.display);

    std::vector<std::string> argv { launch.executable.string() };
    auto output = launch.dir / launch.output_name;
    if (!launch.session_bus.empty()) {
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + launch.session_bus);
    } else if (!launch.display.empty()) {
        // A private session bus that ends with the window, as a desktop
        // session would provide. The bus and the services it starts (the
        // accessibility registry) write to the session's own files, so the
        // window's hold only what the application itself wrote.
        if (auto bus = find_program("dbus-run-session")) {
            argv = { bus->string(), "--", "/bin/sh", "-c", R"(exec "$0" >"$1" 2>"$2")", launch.executable.string(),
                output.string() + ".stdout", output.string() + ".stderr" };
            output = launch.dir / (launch.output_name + "-session");
        }
    }
    auto started = monotonic_now_us();
    if (!child.start(argv, env, output))
        return std::nullopt;
    return started;
}

WindowRun run_window(WindowLaunch const& launch)
{
    WindowRun run;
    run.dir = launch.dir;
    Child app;
    auto started = start_window(app, launch);
    if (!started)
        return run;
    run.started_us = *started;
    run.status = app.wait(std::chrono::minutes(2));
    run.ended_us = monotonic_now_us();
    run.stderr_text = read_text(run.dir / (launch.output_name + ".stderr"));
    run.report = parse_json_strict(read_text(run.dir / "report" / "report.json")).value_or(Json());
    run.exit_report = parse_json_strict(read_text(run.dir / "report" / "exit.json")).value_or(Json());
    return run;
}

namespace {

// What a program printed on standard output, run through the shell.
std::string output_of(std::string const& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return out;
    char buffer[4096];
    while (auto got = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, got);
    return out;
}

} // namespace

std::vector<std::string> x_windows_named(std::string const& display, std::string const& title)
{
    // Lines such as: 0x20000e "Vorsel Doror": ("com.vorsel.dovoz" "com.vorsel.dovoz")  1380x900+0+0  +0+0
    std::vector<std::string> ids;
    auto listing = output_of("xwininfo -display '" + display + "' -root -tree 2>/dev/null");
    auto const marker = " \"" + title + "\":";
    std::size_t start = 0;
    while (start < listing.size()) {
        auto end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        auto line = listing.substr(start, end - start);
        start = end + 1;
        auto at = line.find(marker);
        if (at == std::string::npos)
            continue;
        auto first = line.find("0x");
        if (first != std::string::npos && first < at)
            ids.push_back(line.substr(first, at - first));
    }
    return ids;
}

std::vector<std::string> wait_for_x_windows(
    std::string const& display, std::string const& title, std::size_t count, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto seen = x_windows_named(display, title);
    while (seen.size() != count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = x_windows_named(display, title);
    }
    return seen;
}

std::string x_property(
    std::string const& display, std::string const& window, std::string const& property, std::string const& format)
{
    std::string command = "xprop -display '" + display + "' -id '" + window + "'";
    if (!format.empty())
        command += " -f " + property + " " + format;
    return output_of(command + " " + property + " 2>/dev/null");
}

} // namespace dovoz::testing
