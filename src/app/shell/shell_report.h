#pragma once
// The first-screen report, for checking the real window from outside: once
// the page has shown its first screen, it records when, what the page shows,
// what the bridge and the policy answered, a snapshot and the window's
// geometry, then closes the window. It reads and reports only; it switches no
// check off. Main thread.

#include "platform/events.h"

#include <filesystem>
#include <memory>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace dovoz {

// Adds, before the page loads, the script that tells the report when the
// first screen is shown.
void add_first_screen_probe(WebKitUserContentManager* content_manager);

// Starts once the setup hook has returned. The report's "first_screen" holds
// the state shown and the monotonic clock's reading then, in microseconds.
void start_first_screen_report(GtkWindow* window, WebKitWebView* web_view, WebKitUserContentManager* content_manager,
    std::shared_ptr<EventSink> events, std::filesystem::path dir);

// Written after the exit hook has returned.
void write_exit_report(std::filesystem::path const& dir, int status);

} // namespace dovoz
