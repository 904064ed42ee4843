#pragma once
// A short-lived thread with a stack size of our choosing, for start-up work
// whose depth we do not control. Any thread.

#include "platform/result.h"

#include <cstddef>
#include <functional>

namespace dovoz {

// Runs job on a new thread with stack_bytes of stack and waits for it to end.
// Fails only when the thread cannot be started; job then never runs. An
// exception thrown by job is rethrown here.
[[nodiscard]] Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> job);

} // namespace dovoz
