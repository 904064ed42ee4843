#pragma once
// Whether a process id still names a live process, and whose child it is,
// for tests that check that no child is left running.

#include <sys/types.h>

#include <vector>

namespace dovoz::testing {

// True once pid is gone or only a zombie, polling for up to two seconds.
[[nodiscard]] bool process_gone(pid_t pid);
// True when pid names a running (not zombie) process right now.
[[nodiscard]] bool process_running(pid_t pid);
// The parent of pid as /proc reports it; 0 when pid is gone.
[[nodiscard]] pid_t parent_of(pid_t pid);
// Every process, zombies included, whose parent is pid.
[[nodiscard]] std::vector<pid_t> children_of(pid_t pid);

} // namespace dovoz::testing
