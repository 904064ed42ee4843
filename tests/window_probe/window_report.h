#pragma once
// The first-screen report, for checking the real window from outside: once
// the page has shown its first screen, it records when, what the page shows,
// what the bridge and the policy answer to forged and hostile calls, a
// snapshot and the window's geometry, then closes the window; after the exit
// hook it records the process status. A failed start's message dialog is
// recorded and closed the same way. It switches no check off. Linked only
// into the window probe, never into the application. Main thread.

#include "app/shell/web_view_shell.h"

#include <filesystem>
#include <memory>

namespace dovoz {

// Writes report.json, window.png and exit.json into dir; for a failed start,
// dialog.json and dialog.png, and it closes the dialog.
[[nodiscard]] std::shared_ptr<ShellObserver> make_window_report(std::filesystem::path dir);

} // namespace dovoz
