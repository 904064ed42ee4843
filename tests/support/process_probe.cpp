/*
 * Answers questions about processes from /proc, read afresh on each call, so an answer holds only
 * for the moment it was taken. The running check and the parent lookup parse the same tail of the
 * stat file. The child search asks for the parent of each numeric entry, and the wait for an end
 * repeats the running check.
 */
#include "support/process_probe.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace dovoz::testing {

namespace {

// The fields of /proc/PID/stat after the command name: state, parent, ...
std::string stat_fields(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold parentheses itself, so the last one ends it: "7 (a) b) S 1" gives
    // "S 1".
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return {};
    return text.substr(close + 2);
}

} // namespace

bool process_running(pid_t pid)
{
    // Signal 0 delivers nothing. ESRCH alone proves absence; EPERM means the process exists under
    // another user.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    auto fields = stat_fields(pid);
    return !fields.empty() && fields[0] != 'Z';
}

pid_t parent_of(pid_t pid)
{
    std::istringstream fields(stat_fields(pid));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> children;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto candidate = static_cast<pid_t>(std::stol(name));
        if (parent_of(candidate) == pid)
            children.push_back(candidate);
    }
    return children;
}

bool process_gone(pid_t pid)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (!process_running(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace dovoz::testing
