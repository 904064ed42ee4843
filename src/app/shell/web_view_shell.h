#pragma once
// The desktop window behind a small interface of our own, so that another
// system web view could sit behind it. The shell owns the window event loop,
// serves the embedded interface under the application's own origin, carries
// the page's command calls to the dispatcher and the core's events to the
// page. Main thread only, except where noted.

#include "app/app_context.h"
#include "app/commands.h"
#include "platform/events.h"
#include "platform/result.h"
#include "platform/runtime.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace dovoz {

struct ShellHooks {
    // Runs once, on the main thread, after the window "main" exists. An error
    // ends the process: its text goes to standard error and the status is 1.
    std::function<Result<void>()> setup;
    // Serves every call that passed the bridge's checks; main thread.
    Dispatcher* dispatcher { nullptr };
    // Runs on the main thread when the event loop has ended.
    std::function<void()> exit;
};

struct ShellOptions {
    // When set, the shell reports what the first screen shows into this
    // directory (report.json, window.png, exit.json) and then closes the
    // window. It only reads and reports; every check stays in force.
    std::optional<std::filesystem::path> report_dir;
};

class WebViewShell {
public:
    virtual ~WebViewShell() = default;

    // Where "main" work runs; post() from any thread.
    [[nodiscard]] virtual std::shared_ptr<MainThread> main_thread() = 0;
    // Sends events to every page that listens; emit() from any thread.
    [[nodiscard]] virtual std::shared_ptr<EventSink> events() = 0;

    // Runs the event loop until the last window closes and returns the
    // process status.
    [[nodiscard]] virtual int run(ShellHooks hooks) = 0;
};

// Fails when there is no display to open or no launch key to be had.
[[nodiscard]] Result<std::unique_ptr<WebViewShell>> create_web_view_shell(AppContext context, ShellOptions options);

} // namespace dovoz
