#pragma once
// Marks on the processes the tests start, so that each peer's whole tree can
// be found and stopped, and so that the leftover check
// (tests/leftover_processes.py) can tell the test run's processes from the
// rest of the machine's. CTest gives every test DOVOZ_TEST_TREE (the build
// folder); every child the test support starts carries it on, with a
// DOVOZ_TEST_PEER of its own that its descendants inherit. Any thread.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dovoz::testing {

// "DOVOZ_TEST_TREE=<build folder>" as CTest set it, or empty outside CTest.
[[nodiscard]] std::string test_tree_entry();

// A new "DOVOZ_TEST_PEER=<our pid>.<count>", unique on this machine while we run.
[[nodiscard]] std::string new_peer_mark();

// The entries a child's explicit environment gets: the tree's (when set) and mark.
[[nodiscard]] std::vector<std::string> marked_environment_entries(std::string const& mark);

// Running processes (zombies left out) that carry the environment entry
// exactly, or, with group > 0, belong to that process group.
[[nodiscard]] std::vector<pid_t> processes_of(std::string const& mark, pid_t group = 0);

// "PID: command line", for a failure message.
[[nodiscard]] std::string describe_process(pid_t pid);

// SIGKILL to every process processes_of finds, until none is left or
// limit has passed; returns the descriptions of those still running then
// (empty: the tree is gone). With group > 0 the group's leader must not be
// reaped yet (its id then still names our group, never another's), or must
// be known to have left no member.
[[nodiscard]] std::vector<std::string> kill_tree(
    std::string const& mark, pid_t group = 0, std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace dovoz::testing
