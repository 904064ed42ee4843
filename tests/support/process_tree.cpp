/*
 * Finds and ends process trees by an environment entry that descendants inherit, optionally by
 * process group as well. A caller makes a mark, puts it into the child's environment, and later
 * passes the same mark to the search or the kill. The search scans /proc once and is only a
 * snapshot, so the kill repeats it until a scan comes back empty or time runs out. The one state
 * kept here is the counter behind new marks.
 */
#include "support/process_tree.h"

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace dovoz::testing {

namespace {

constexpr char const* tree_variable = "DOVOZ_TEST_TREE";

// A file of /proc/PID; empty when it cannot be read. The process may end at
// any moment, and a read then fails (ESRCH): that reads as empty too.
std::string read_proc(pid_t pid, char const* name)
{
    auto path = "/proc/" + std::to_string(pid) + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // What was read so far is dropped, so that no caller parses half a file.
        if (got < 0) {
            text.clear();
            break;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

struct ProcessState {
    char state { '?' };
    pid_t group { 0 };
};

// From /proc/PID/stat: "pid (comm) state ppid pgrp ..."; comm may hold spaces
// and parentheses, so the fields are read after its last ')'.
bool read_state(pid_t pid, ProcessState& out)
{
    auto stat = read_proc(pid, "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    // For "7 (a b) S 1 7" the stream starts at " S 1 7"; extraction skips the space and gives
    // state S, parent 1, group 7.
    std::istringstream fields(stat.substr(close + 1));
    pid_t parent = 0;
    fields >> out.state >> parent >> out.group;
    return static_cast<bool>(fields);
}

bool environment_holds(pid_t pid, std::string const& entry)
{
    auto environment = read_proc(pid, "environ");
    std::size_t start = 0;
    while (start < environment.size()) {
        auto end = environment.find('\0', start);
        if (end == std::string::npos)
            end = environment.size();
        // The whole entry must be equal, not just its start: a mark ending in "40.1" does not
        // match an entry ending in "40.12".
        if (environment.compare(start, end - start, entry) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

std::string test_tree_entry()
{
    char const* tree = std::getenv(tree_variable);
    // A variable that is set but empty counts as unset, so no entry without a value is passed on.
    return tree && *tree ? std::string(tree_variable) + "=" + tree : std::string();
}

std::string new_peer_mark()
{
    static std::atomic<unsigned> count { 0 };
    // The atomic increment gives two threads different numbers, and the process id keeps marks of
    // test programs running side by side apart.
    return "DOVOZ_TEST_PEER=" + std::to_string(::getpid()) + "." + std::to_string(++count);
}

std::vector<std::string> marked_environment_entries(std::string const& mark)
{
    std::vector<std::string> entries;
    if (auto tree = test_tree_entry(); !tree.empty())
        entries.push_back(std::move(tree));
    entries.push_back(mark);
    return entries;
}

std::vector<pid_t> processes_of(std::string const& mark, pid_t group)
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    // The calling process may itself carry the mark or belong to the group; without this exclusion
    // kill_tree would kill the test.
    auto self = ::getpid();
    while (auto* entry = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        auto pid = static_cast<pid_t>(std::atol(entry->d_name));
        ProcessState state;
        // A process may end between the listing and this read, which then fails and skips it.
        // Zombies cannot be killed again, and counting them would keep kill_tree looping until
        // their parent reaps them.
        if (pid == self || !read_state(pid, state) || state.state == 'Z' || state.state == 'X')
            continue;
        // The group test comes first because it needs no further read. An empty mark is never
        // looked up, since it would equal an empty environment entry.
        if ((group > 0 && state.group == group) || (!mark.empty() && environment_holds(pid, mark)))
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

std::string describe_process(pid_t pid)
{
    auto command = read_proc(pid, "cmdline");
    for (auto& c : command)
        if (c == '\0')
            c = ' ';
    while (!command.empty() && command.back() == ' ')
        command.pop_back();
    return std::to_string(pid) + ": " + (command.empty() ? "(gone)" : command);
}

std::vector<std::string> kill_tree(std::string const& mark, pid_t group, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A negative id signals the whole group in one call. Zero must not get here: it would
        // address the caller's own group.
        if (group > 0)
            ::kill(-group, SIGKILL);
        // Scanned anew each round, because a process may fork between a scan and its kill; the
        // child inherits the mark and turns up in the next scan.
        auto left = processes_of(mark, group);
        if (left.empty())
            return {};
        if (std::chrono::steady_clock::now() >= deadline) {
            std::vector<std::string> described;
            for (auto pid : left)
                described.push_back(describe_process(pid));
            return described;
        }
        for (auto pid : left)
            ::kill(pid, SIGKILL);
        // A killed process takes a moment to disappear, so the next scan waits briefly.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace dovoz::testing
