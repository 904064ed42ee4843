#pragma once
// The program's entry: builds the application context, the shell and the
// dispatcher, and runs the window event loop. Main thread.

#include "app/shell/web_view_shell.h"

namespace dovoz {

// Returns the process status once the event loop has ended and the exit hook
// has run; exits with 101 when the application context cannot be built.
[[nodiscard]] int run(ShellOptions options = {});

} // namespace dovoz
