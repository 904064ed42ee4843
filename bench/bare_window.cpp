// A bare WebKitGTK window that the window benchmark measures the
// application's window against: the same toolkit, the same inner size and
// background, a small static page and WebKit's defaults for everything else.
// With DOVOZ_TEST_WINDOW_REPORT_DIR set it writes report.json there once the
// page's first frame is drawn (the monotonic time then, as the window's
// first-screen report gives it) and closes; otherwise it stays open until it
// is closed or ended.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr char page[] = R"HTML(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Bare window</title></head>
<body style="margin: 0; background: #09090b; color: #f4f4f5; font-family: sans-serif">
<main style="max-width: 420px; margin: 120px auto; padding: 28px; background: #141419; border-radius: 16px">
<h1 style="font-size: 18px">A static page</h1>
<p style="font-size: 13px; color: #a1a1aa">It has a heading, a paragraph and a button, and loads nothing else.</p>
<button type="button">Continue</button>
</main>
</body>
</html>
)HTML";

constexpr char channel[] = "bareFirstFrame";

// Posts once, after the frame that shows the parsed page.
constexpr char first_frame_probe[] = R"JS(
document.addEventListener("DOMContentLoaded", () => {
  requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.bareFirstFrame.postMessage(1), 0));
});
)JS";

struct Bare {
    GtkWidget* window { nullptr };
    std::string report_dir;
    bool reported { false };
};

void on_first_frame(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data)
{
    auto shown_at = g_get_monotonic_time();
    auto* bare = static_cast<Bare*>(data);
    if (bare->reported)
        return;
    bare->reported = true;
    auto text = "{\"first_screen\":{\"state\":\"bare\",\"shown_at_us\":" + std::to_string(shown_at) + "}}\n";
    auto path = bare->report_dir + "/report.json";
    GError* error = nullptr;
    if (!g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), &error)) {
        std::fprintf(stderr, "Cannot write the report: %s\n", error->message);
        g_clear_error(&error);
    }
    gtk_window_close(GTK_WINDOW(bare->window));
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    Bare bare;
    if (char const* dir = std::getenv("DOVOZ_TEST_WINDOW_REPORT_DIR"); dir && *dir)
        bare.report_dir = dir;

    WebKitUserContentManager* content_manager = webkit_user_content_manager_new();
    if (!bare.report_dir.empty()) {
        WebKitUserScript* script = webkit_user_script_new(first_frame_probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_manager, script);
        webkit_user_script_unref(script);
        webkit_user_content_manager_register_script_message_handler(content_manager, channel);
        auto signal = std::string("script-message-received::") + channel;
        g_signal_connect(content_manager, signal.c_str(), G_CALLBACK(on_first_frame), &bare);
    }

    auto* web_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_manager));
    g_object_unref(content_manager);
    GdkRGBA background { 9 / 255.0, 9 / 255.0, 11 / 255.0, 1.0 };
    webkit_web_view_set_background_color(web_view, &background);

    bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(bare.window), "Bare window");
    gtk_window_set_default_size(GTK_WINDOW(bare.window), 1380, 900);
    gtk_window_set_position(GTK_WINDOW(bare.window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(bare.window), GTK_WIDGET(web_view));
    g_signal_connect(bare.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    webkit_web_view_load_html(web_view, page, "about:blank");
    gtk_widget_show_all(bare.window);
    gtk_widget_grab_focus(GTK_WIDGET(web_view));
    gtk_main();
    return 0;
}
