#pragma once
// Whether a process id still names a live process, for tests that check that
// no child is left running.

#include <sys/types.h>

namespace dovoz::testing {

// True once pid is gone or only a zombie, polling for up to two seconds.
[[nodiscard]] bool process_gone(pid_t pid);
// True when pid names a running (not zombie) process right now.
[[nodiscard]] bool process_running(pid_t pid);

} // namespace dovoz::testing
