#pragma once
// The first-screen report, for checking the real window from outside: once
// the page has rendered, it records what the page shows, what the bridge and
// the policy answered, a snapshot and the window's geometry, then closes the
// window. It reads and reports only; it switches no check off. Main thread.

#include "platform/events.h"

#include <filesystem>
#include <memory>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace dovoz {

void start_first_screen_report(GtkWindow* window, WebKitWebView* web_view, std::shared_ptr<EventSink> events,
    std::filesystem::path dir);

// Written after the exit hook has returned.
void write_exit_report(std::filesystem::path const& dir, int status);

} // namespace dovoz
