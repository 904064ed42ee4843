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

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace dovoz {

struct ShellHooks {
    // Runs once, on the main thread, before any window or web view exists, so
    // a copy that must not run builds none. An error ends the process as the
    // setup hook's does.
    std::function<Result<void>()> claim;
    // Runs once, on the main thread, after the window "main" exists. An error
    // ends the process: its text goes to standard error and to a message
    // dialog, and once the dialog is closed the status is 1.
    std::function<Result<void>()> setup;
    // Serves every call that passed the bridge's checks; main thread.
    Dispatcher* dispatcher { nullptr };
    // Runs on the main thread when the event loop has ended.
    std::function<void()> exit;
};

// Watches the window from a build made for checking it from outside; the
// application itself installs none. Main thread.
class ShellObserver {
public:
    virtual ~ShellObserver() = default;
    // Before a view's page starts loading.
    virtual void view_created(WebKitUserContentManager*, WebKitSettings*) { }
    // Once the setup hook has succeeded, with the first window's view.
    virtual void setup_done(GtkWindow*, WebKitWebView*, WebKitUserContentManager*, std::shared_ptr<EventSink>) { }
    // The message dialog of a failed start, once it is shown, with its text;
    // it stays until it gets a response.
    virtual void failure_shown(GtkWindow*, std::string const&) { }
    // After the exit hook has run, with the status the process ends with.
    virtual void exited(int) { }
};

struct ShellOptions {
    std::shared_ptr<ShellObserver> observer;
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
