// The window as a user starts it, each run a whole process under a private X
// server with a fresh home, measured against a bare WebKitGTK window
// (bare_window.cpp) in the same run, the two started in turn: the time from
// the process's start to its first screen (the sign-in page; the bare
// window's first frame), and the memory that the window's process and
// WebKit's processes hold once the window is idle. The first screen is timed
// through the window probe, which is the application's window with the tests'
// first-screen report attached; the idle memory is the application's own.
// DOVOZ_BENCH_OTHER_WINDOW may name another build of the window (one that
// writes the first-screen report into DOVOZ_TEST_WINDOW_REPORT_DIR), which is
// then measured in turn with the other two, for before-and-after figures.

#include "bench_dir.h"
#include "support/process_probe.h"
#include "support/window_process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

using dovoz::Json;
using namespace dovoz::testing;
namespace fs = std::filesystem;

namespace {

using dovoz::bench::bench_dir;

// How long a window is left alone before its memory is read.
constexpr auto idle_wait = std::chrono::seconds(8);

struct Subject {
    std::string name;
    // Writes the first-screen report and closes itself.
    fs::path first_screen_executable;
    // Stays open until it is ended.
    fs::path idle_executable;
};

// The bare window first, then this build, then the other build if one is named.
std::vector<Subject> const& subjects()
{
    static std::vector<Subject> const list = [] {
        std::vector<Subject> all {
            { "bare", DOVOZ_BARE_WINDOW_PATH, DOVOZ_BARE_WINDOW_PATH },
            { "app", DOVOZ_WINDOW_PROBE_PATH, DOVOZ_WINDOW_PATH },
        };
        if (char const* other = std::getenv("DOVOZ_BENCH_OTHER_WINDOW"); other && *other)
            all.push_back({ "other", other, other });
        return all;
    }();
    return list;
}

// One X server and one session bus for the whole run, so that no figure
// includes starting them.
struct Desktop {
    XServer display;
    SessionBus bus;
    std::string error;
};

// Ends both at exit.
Desktop& desktop()
{
    static Desktop shared;
    static bool const started = [] {
        shared.error = shared.display.start();
        if (shared.error.empty())
            shared.error = shared.bus.start();
        return true;
    }();
    (void)started;
    return shared;
}

WindowLaunch launch_of(fs::path const& executable, std::string const& name, bool report)
{
    static int runs = 0;
    WindowLaunch launch;
    launch.executable = executable;
    launch.dir = bench_dir() / (name + "-" + std::to_string(++runs));
    launch.display = desktop().display.display();
    launch.session_bus = desktop().bus.address();
    launch.report = report;
    return launch;
}

// The process and all its descendants.
std::vector<pid_t> process_tree(pid_t root)
{
    std::vector<pid_t> tree { root };
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (auto child : children_of(tree[i]))
            tree.push_back(child);
    return tree;
}

// Waits until the processes have ended, so that none writes into a folder
// that is about to be removed or takes CPU from the next run.
void wait_until_gone(std::vector<pid_t> const& pids)
{
    for (auto pid : pids)
        (void)process_gone(pid);
}

// True while some process runs with the launch's home, as every process of
// a run does (WebKit's processes and the sandbox's helpers inherit it).
bool run_has_processes(fs::path const& dir)
{
    auto marker = "HOME=" + (dir / "home").string();
    std::error_code error;
    for (auto const& entry : fs::directory_iterator("/proc", error)) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(in, variable, '\0'))
            if (variable == marker)
                return true;
    }
    return false;
}

// The window's children outlive it for a moment; the next start waits for
// them (up to ten seconds), so that none takes CPU from it.
void wait_until_run_ends(fs::path const& dir)
{
    for (int i = 0; i < 1000 && run_has_processes(dir); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Milliseconds from the start to the first screen; nullopt with the reason
// in error when the run showed none.
std::optional<double> first_screen_ms(Subject const& subject, std::string& error)
{
    auto run = run_window(launch_of(subject.first_screen_executable, subject.name + "-first-screen", true));
    wait_until_run_ends(run.dir);
    std::error_code ignored;
    fs::remove_all(run.dir, ignored);
    auto const& first = run.report.is_object() ? run.report["first_screen"] : Json();
    if (!first.is_object() || !first["shown_at_us"].is_number_integer()) {
        error = subject.name + " showed no first screen; stderr: " + run.stderr_text;
        return std::nullopt;
    }
    return static_cast<double>(first["shown_at_us"].get<std::int64_t>() - run.started_us) / 1000;
}

void BM_first_screen_against_bare(benchmark::State& state)
{
    if (!desktop().error.empty()) {
        state.SkipWithError(desktop().error.c_str());
        return;
    }
    std::string error;
    // The first start reads the libraries from disk; a user's usual start finds them cached.
    for (auto const& subject : subjects())
        (void)first_screen_ms(subject, error);
    std::map<std::string, std::vector<double>> times;
    for (auto _ : state) {
        for (auto const& subject : subjects()) {
            auto ms = first_screen_ms(subject, error);
            if (!ms) {
                state.SkipWithError(error.c_str());
                return;
            }
            times[subject.name].push_back(*ms);
        }
        state.SetIterationTime(times["app"].back() / 1000);
    }
    auto bare = median(times["bare"]);
    for (auto const& [name, values] : times) {
        state.counters[name + "_ms"] = median(values);
        state.counters[name + "_min_ms"] = *std::min_element(values.begin(), values.end());
        state.counters[name + "_max_ms"] = *std::max_element(values.begin(), values.end());
        if (name != "bare" && bare > 0)
            state.counters[name + "_ratio"] = median(values) / bare;
    }
}
BENCHMARK(BM_first_screen_against_bare)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();

struct Memory {
    double rss_kib { 0 };
    double pss_kib { 0 };
    // Pages no other process maps.
    double private_kib { 0 };
    int processes { 0 };
};

std::string process_name(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

bool add_memory(pid_t pid, Memory& into)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        double kib = 0;
        if (!(fields >> key >> kib))
            continue;
        if (key == "Rss:")
            into.rss_kib += kib;
        else if (key == "Pss:")
            into.pss_kib += kib;
        else if (key == "Private_Clean:" || key == "Private_Dirty:")
            into.private_kib += kib;
    }
    ++into.processes;
    return true;
}

// The window's own process, WebKit's web and network processes, and the
// sandbox's helpers (bwrap, xdg-dbus-proxy).
std::string role_of(pid_t pid, pid_t window)
{
    if (pid == window)
        return "window";
    auto name = process_name(pid);
    if (name.starts_with("WebKitWebProces"))
        return "web";
    if (name.starts_with("WebKitNetworkPr"))
        return "network";
    return "helpers";
}

// Starts the subject's window, leaves it idle, adds what each of its
// processes holds by role, and ends it. Returns an error text, empty on success.
std::string measure_idle(Subject const& subject, std::map<std::string, Memory>& roles)
{
    auto launch = launch_of(subject.idle_executable, subject.name + "-idle", false);
    Child window;
    if (!start_window(window, launch))
        return subject.name + " did not start";
    std::this_thread::sleep_for(idle_wait);
    auto tree = process_tree(window.pid());
    std::string error;
    for (auto pid : tree) {
        auto& memory = roles[role_of(pid, window.pid())];
        if (!add_memory(pid, memory) && pid == window.pid())
            error = subject.name + " ended before it was idle";
    }
    ::kill(window.pid(), SIGTERM);
    (void)window.wait(std::chrono::seconds(10));
    wait_until_gone(tree);
    std::error_code ignored;
    fs::remove_all(launch.dir, ignored);
    return error;
}

void BM_idle_memory_against_bare(benchmark::State& state)
{
    if (!desktop().error.empty()) {
        state.SkipWithError(desktop().error.c_str());
        return;
    }
    std::map<std::string, std::map<std::string, Memory>> by_subject;
    for (auto _ : state) {
        for (auto const& subject : subjects()) {
            auto error = measure_idle(subject, by_subject[subject.name]);
            if (!error.empty()) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
    }
    auto const runs = static_cast<double>(state.iterations());
    auto mib = [runs](double kib) { return kib / 1024 / runs; };
    std::map<std::string, double> all_pss;
    for (auto& [name, roles] : by_subject) {
        Memory total;
        for (auto const& [role, memory] : roles) {
            state.counters[name + "_" + role + "_pss_MiB"] = mib(memory.pss_kib);
            state.counters[name + "_" + role + "_private_MiB"] = mib(memory.private_kib);
            total.rss_kib += memory.rss_kib;
            total.pss_kib += memory.pss_kib;
            total.private_kib += memory.private_kib;
        }
        state.counters[name + "_web_processes"] = roles["web"].processes / runs;
        state.counters[name + "_all_rss_MiB"] = mib(total.rss_kib);
        state.counters[name + "_all_pss_MiB"] = mib(total.pss_kib);
        all_pss[name] = total.pss_kib;
    }
    auto bare = all_pss["bare"];
    for (auto const& [name, pss] : all_pss)
        if (name != "bare" && bare > 0)
            state.counters[name + "_pss_ratio"] = pss / bare;
}
BENCHMARK(BM_idle_memory_against_bare)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

} // namespace
