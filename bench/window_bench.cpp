// The window as a user starts it, each run a whole process under a private X
// server with a fresh home: the time from the process's start to its first
// screen (the sign-in page), and the memory that the window's process and
// WebKit's processes hold once the window is idle. The first screen is timed
// through the window probe (the application's window with the tests'
// first-screen report attached); the idle memory is the application's own.

#include "bench_dir.h"
#include "support/process_probe.h"
#include "support/window_process.h"

#include <benchmark/benchmark.h>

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

// How long the window is left alone before its memory is read.
constexpr auto idle_wait = std::chrono::seconds(5);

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

WindowLaunch launch_in(std::string const& name, bool report)
{
    static int runs = 0;
    WindowLaunch launch;
    launch.executable = report ? DOVOZ_WINDOW_PROBE_PATH : DOVOZ_WINDOW_PATH;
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

void BM_window_first_screen(benchmark::State& state)
{
    if (!desktop().error.empty()) {
        state.SkipWithError(desktop().error.c_str());
        return;
    }
    // The first start reads the libraries from disk; a user's usual start finds them cached.
    (void)run_window(launch_in("warm-up", true));
    for (auto _ : state) {
        auto run = run_window(launch_in("first-screen", true));
        auto const& first = run.report.is_object() ? run.report["first_screen"] : Json();
        if (!first.is_object() || !first["shown_at_us"].is_number_integer()) {
            state.SkipWithError(("No first screen; stderr: " + run.stderr_text).c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(first["shown_at_us"].get<std::int64_t>() - run.started_us) / 1e6);
        std::error_code ignored;
        fs::remove_all(run.dir, ignored);
    }
}
BENCHMARK(BM_window_first_screen)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();

void BM_window_idle_memory(benchmark::State& state)
{
    if (!desktop().error.empty()) {
        state.SkipWithError(desktop().error.c_str());
        return;
    }
    std::map<std::string, Memory> roles;
    for (auto _ : state) {
        auto launch = launch_in("idle", false);
        Child window;
        if (!start_window(window, launch)) {
            state.SkipWithError("The window did not start");
            return;
        }
        std::this_thread::sleep_for(idle_wait);
        auto tree = process_tree(window.pid());
        for (auto pid : tree) {
            auto& memory = roles[role_of(pid, window.pid())];
            if (!add_memory(pid, memory) && pid == window.pid()) {
                state.SkipWithError("The window ended before it was idle");
                return;
            }
        }
        ::kill(window.pid(), SIGTERM);
        (void)window.wait(std::chrono::seconds(10));
        wait_until_gone(tree);
        std::error_code ignored;
        fs::remove_all(launch.dir, ignored);
    }
    Memory total;
    auto const runs = static_cast<double>(state.iterations());
    auto mib = [runs](double kib) { return kib / 1024 / runs; };
    for (auto const& [role, memory] : roles) {
        state.counters[role + "_rss_MiB"] = mib(memory.rss_kib);
        state.counters[role + "_pss_MiB"] = mib(memory.pss_kib);
        state.counters[role + "_private_MiB"] = mib(memory.private_kib);
        total.rss_kib += memory.rss_kib;
        total.pss_kib += memory.pss_kib;
        total.private_kib += memory.private_kib;
    }
    state.counters["web_processes"] = roles["web"].processes / runs;
    state.counters["all_rss_MiB"] = mib(total.rss_kib);
    state.counters["all_pss_MiB"] = mib(total.pss_kib);
    state.counters["all_private_MiB"] = mib(total.private_kib);
}
BENCHMARK(BM_window_idle_memory)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

} // namespace
