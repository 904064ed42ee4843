#include "support/window_process.h"

#include "support/temp_dir.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output) {
        auto out = output->string() + ".stdout";
        auto err = output->string() + ".stderr";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<char*> args;
    for (auto const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto const& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int error = posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        m_pid = -1;
    return error == 0;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_pid > 0) {
        int status = 0;
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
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
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

bool Child::running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == 0)
        return true;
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

std::string XServer::start()
{
    std::string number;
    auto error = start_and_read_line(m_process, "Xvfb",
        { "-displayfd", "@fd@", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset" }, number);
    if (error.empty())
        m_display = ":" + number;
    return error;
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
    if (!launch.session_bus.empty()) {
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + launch.session_bus);
    } else if (!launch.display.empty()) {
        // A private session bus that ends with the window, as a desktop session would provide.
        if (auto bus = find_program("dbus-run-session"))
            argv = { bus->string(), "--", launch.executable.string() };
    }
    auto started = monotonic_now_us();
    if (!child.start(argv, env, launch.dir / launch.output_name))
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
