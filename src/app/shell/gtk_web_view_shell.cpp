// The WebKitGTK shell: one GtkApplication, one window per entry of the
// context's window list, each with its own web view, content manager and
// bridge endpoint. Every GTK and WebKit call happens on the main thread.

#include "app/shell/web_view_shell.h"

#include "app/bridge.h"
#include "app/interface_report.h"
#include "platform/crypto.h"
#include "platform/gtk/glib_main_thread.h"
#include "platform/gtk/graphics_report.h"
#include "platform/process.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

namespace dovoz {

namespace {

#ifdef DOVOZ_DEBUG_SHELL
constexpr bool debug_shell = true;
#else
constexpr bool debug_shell = false;
#endif

// One window with its web view. Main thread only.
struct ShellView {
    ShellView() = default;
    ShellView(ShellView const&) = delete;
    ShellView& operator=(ShellView const&) = delete;

    ~ShellView()
    {
        // Disconnect first so that no late message reaches a view that is gone.
        if (content_manager) {
            g_signal_handlers_disconnect_by_data(content_manager, this);
            g_object_unref(content_manager);
        }
    }

    std::string label;
    GtkWindow* window { nullptr };
    WebKitWebView* web_view { nullptr };
    WebKitUserContentManager* content_manager { nullptr }; // Holds a reference of its own.
    std::unique_ptr<BridgeEndpoint> endpoint;
    std::unique_ptr<InterfaceReports> reports;
    std::shared_ptr<MainThread> main_thread;
};

// The live views, shared by the shell and its event sink. Main thread only.
struct ViewList {
    std::vector<std::unique_ptr<ShellView>> views;
};

// A WebKit reply that is answered at most once and always released on the
// main thread, whichever thread drops the last handle.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::shared_ptr<MainThread> main_thread)
        : m_reply(webkit_script_message_reply_ref(reply))
        , m_context(JSC_CONTEXT(g_object_ref(context)))
        , m_main_thread(std::move(main_thread))
    {
    }

    ~PendingReply()
    {
        auto release = [reply = m_reply, context = m_context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (m_main_thread->is_current())
            release();
        else
            m_main_thread->post(release);
    }

    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;

    void send(std::string const& text)
    {
        if (m_sent)
            return;
        m_sent = true;
        JSCValue* value = jsc_value_new_string(m_context, text.c_str());
        webkit_script_message_reply_return_value(m_reply, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    std::shared_ptr<MainThread> m_main_thread;
    bool m_sent { false };
};

class GtkEventSink final : public EventSink {
public:
    GtkEventSink(std::shared_ptr<MainThread> main_thread, std::shared_ptr<ViewList> views)
        : m_main_thread(std::move(main_thread))
        , m_views(std::move(views))
    {
    }

    void emit(std::string const& event, OrderedJson const& payload) override
    {
        // The payload crosses as JSON text in a call argument; the page's
        // bridge parses it. No script text is ever built from it.
        auto text = to_compact_json(payload);
        m_main_thread->post([views = m_views, event, text = std::move(text)] {
            for (auto const& view : views->views) {
                if (!view->endpoint->listens_to(event))
                    continue;
                char const* uri = webkit_web_view_get_uri(view->web_view);
                if (!uri || !is_app_origin_uri(uri))
                    continue;
                GVariantBuilder arguments;
                g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
                g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(text.c_str()));
                static constexpr char body[]
                    = "if (window.__DOVOZ_IPC__) window.__DOVOZ_IPC__.deliver(event, payload);";
                webkit_web_view_call_async_javascript_function(view->web_view, body, -1,
                    g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
            }
        });
    }

private:
    std::shared_ptr<MainThread> m_main_thread;
    std::shared_ptr<ViewList> m_views;
};

class GtkWebViewShell final : public WebViewShell {
public:
    GtkWebViewShell(AppContext context, ShellOptions options, std::string launch_key, Compositing compositing)
        : m_context(std::move(context))
        , m_options(std::move(options))
        , m_launch_key(std::move(launch_key))
        , m_compositing(compositing)
        , m_main_thread(std::make_shared<GlibMainThread>())
        , m_views(std::make_shared<ViewList>())
        , m_events(std::make_shared<GtkEventSink>(m_main_thread, m_views))
    {
    }

    ~GtkWebViewShell() override
    {
        if (m_application)
            g_object_unref(m_application);
    }

    std::shared_ptr<MainThread> main_thread() override { return m_main_thread; }
    std::shared_ptr<EventSink> events() override { return m_events; }

    int run(ShellHooks hooks) override
    {
        m_hooks = std::move(hooks);
        // One instance per desktop session: a second launch registers under
        // the same name, asks the first to activate (which brings its window
        // to the front) and returns before any window, state or file exists.
        m_application = gtk_application_new(m_context.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
        g_signal_connect(m_application, "activate", G_CALLBACK(on_activate), this);
        g_signal_connect(m_application, "shutdown", G_CALLBACK(on_shutdown), this);
        // No arguments: the window takes no files or options from the command line.
        int status = g_application_run(G_APPLICATION(m_application), 0, nullptr);
        return m_status != 0 ? m_status : status;
    }

private:
    static void on_activate(GtkApplication*, gpointer self) { static_cast<GtkWebViewShell*>(self)->activate(); }
    static void on_shutdown(GApplication*, gpointer self) { static_cast<GtkWebViewShell*>(self)->shutdown(); }

    void activate()
    {
        if (m_activated) {
            if (!m_views->views.empty())
                gtk_window_present(m_views->views.front()->window);
            return;
        }
        m_activated = true;
        // Before any window, web view or web process: a copy that may not run
        // must leave the running copy's WebKit folders alone.
        if (auto claimed = m_hooks.claim ? m_hooks.claim() : Result<void> {}; claimed.is_error()) {
            fail_start(claimed.error_text());
            return;
        }
        register_app_scheme();
        for (auto const& config : m_context.windows)
            create_view(config);

        // No command is served before the setup hook returns: both run here,
        // on the main thread, and the page's first calls wait in the loop.
        auto setup = m_hooks.setup ? m_hooks.setup() : Result<void> {};
        if (setup.is_error()) {
            fail_start(setup.error_text());
            return;
        }
        if (m_options.observer && !m_views->views.empty()) {
            auto const& view = m_views->views.front();
            m_options.observer->setup_done(view->window, view->web_view, view->content_manager, m_events);
        }
    }

    // Standard error is unseen when the desktop started the application, so
    // the text also goes to a message dialog, over the window if there is one.
    void fail_start(std::string const& text)
    {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        m_status = 1;
        GtkWindow* parent = m_views->views.empty() ? nullptr : m_views->views.front()->window;
        GtkWidget* dialog = gtk_message_dialog_new(
            parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", "Vorsel Doror could not start");
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Vorsel Doror");
        gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
        set_window_icon(GTK_WINDOW(dialog), m_context.window_icon);
        gtk_widget_show_all(dialog);
        if (m_options.observer)
            m_options.observer->failure_shown(GTK_WINDOW(dialog), text);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        g_application_quit(G_APPLICATION(m_application));
    }

    void shutdown()
    {
        if (m_hooks.exit)
            m_hooks.exit();
        if (m_options.observer)
            m_options.observer->exited(m_status);
    }

    void register_app_scheme()
    {
        auto* web_context = webkit_web_context_get_default();
        // The page's processes run confined (bubblewrap), before any of them starts.
        webkit_web_context_set_sandbox_enabled(web_context, TRUE);
        auto scheme = std::string(app_scheme);
        webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_app_scheme_request, this, nullptr);
        auto* security = webkit_web_context_get_security_manager(web_context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }

    static void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer self)
    {
        auto* shell = static_cast<GtkWebViewShell*>(self);
        char const* uri = webkit_uri_scheme_request_get_uri(request);
        char const* path = webkit_uri_scheme_request_get_path(request);
        AssetResponse asset;
        if (uri && path && is_app_origin_uri(uri)) {
            asset = serve_asset(shell->m_context.assets, path, shell->m_context.page_policy, shell->m_compositing);
        } else {
            asset.status = 404;
            asset.reason = "Not Found";
            asset.content_type = "text/plain";
            asset.body = "Not Found";
        }

        auto size = static_cast<gint64>(asset.body.size());
        GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        g_object_unref(stream);
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), asset.reason.c_str());
        webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // The page's own reads (fetch) see only these headers, so the type goes here too.
        soup_message_headers_set_content_type(headers, asset.content_type.c_str(), nullptr);
        for (auto const& [name, value] : asset.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    void create_view(WindowConfig const& config)
    {
        auto view = std::make_unique<ShellView>();
        view->label = config.label;
        view->main_thread = m_main_thread;
        view->endpoint = std::make_unique<BridgeEndpoint>(m_launch_key, *m_hooks.dispatcher, m_main_thread);

        view->content_manager = webkit_user_content_manager_new();
        // The key reaches only the top frame of the application's own pages.
        auto allow = std::string(app_origin) + "/*";
        char const* allow_list[] = { allow.c_str(), nullptr };
        auto source = bridge_page_script(m_launch_key);
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(view->content_manager, script);
        webkit_user_script_unref(script);
        auto handler = std::string(bridge_handler_name);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            view->content_manager, handler.c_str(), nullptr);
        auto signal = "script-message-with-reply-received::" + handler;
        g_signal_connect(view->content_manager, signal.c_str(), G_CALLBACK(on_script_message), view.get());
        add_report_channel(*view, allow_list);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, debug_shell);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // Compositing through a software rasteriser costs the page's process
        // memory and the first screen time; painting without it is cheaper.
        if (m_compositing == Compositing::software)
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        if (m_options.observer)
            m_options.observer->view_created(view->content_manager, settings);

        view->web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
            webkit_web_context_get_default(), "user-content-manager", view->content_manager, "settings", settings,
            nullptr));
        g_object_unref(settings);

        GdkRGBA background { config.background.red / 255.0, config.background.green / 255.0,
            config.background.blue / 255.0, config.background.alpha / 255.0 };
        webkit_web_view_set_background_color(view->web_view, &background);
        g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
        g_signal_connect(view->web_view, "create", G_CALLBACK(on_create), nullptr);
        g_signal_connect(view->web_view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
        if (!debug_shell)
            g_signal_connect(view->web_view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

        view->window = GTK_WINDOW(gtk_application_window_new(m_application));
        gtk_widget_set_name(GTK_WIDGET(view->window), config.label.c_str());
        gtk_window_set_title(view->window, config.title.c_str());
        set_window_icon(view->window, m_context.window_icon);
        gtk_window_set_default_size(view->window, config.width, config.height);
        if (config.centred)
            gtk_window_set_position(view->window, GTK_WIN_POS_CENTER);
        // The minimum belongs to the content, so the title bar does not count.
        gtk_widget_set_size_request(GTK_WIDGET(view->web_view), config.min_width, config.min_height);
        gtk_container_add(GTK_CONTAINER(view->window), GTK_WIDGET(view->web_view));
        g_signal_connect(view->window, "destroy", G_CALLBACK(on_window_destroy), this);

        auto page = std::string(app_origin) + "/" + config.page;
        webkit_web_view_load_uri(view->web_view, page.c_str());
        gtk_widget_show_all(GTK_WIDGET(view->window));
        gtk_widget_grab_focus(GTK_WIDGET(view->web_view));
        m_views->views.push_back(std::move(view));
    }

    static void set_window_icon(GtkWindow* window, WindowIcon const& icon)
    {
        if (icon.rgba.empty())
            return;
        GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
            pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
        g_bytes_unref(pixels);
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
    }

    // The page's reports of errors it caught, to standard error, beside the
    // command bridge and under the same key and origin.
    void add_report_channel(ShellView& view, char const* const* allow_list)
    {
        view.reports = std::make_unique<InterfaceReports>(m_launch_key);
        auto source = interface_report_page_script(m_launch_key);
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(view.content_manager, script);
        webkit_user_script_unref(script);
        auto name = std::string(interface_report_handler_name);
        webkit_user_content_manager_register_script_message_handler(view.content_manager, name.c_str());
        auto signal = "script-message-received::" + name;
        g_signal_connect(view.content_manager, signal.c_str(), G_CALLBACK(on_report_message), &view);
    }

    static void on_report_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
    {
        auto* view = static_cast<ShellView*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value))
            return;
        // Read in place: a message past the limit is refused without a copy.
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        auto const* text = static_cast<char const*>(g_bytes_get_data(bytes, &size));
        char const* uri = webkit_web_view_get_uri(view->web_view);
        auto line = view->reports->line_for(uri ? uri : "", text ? std::string_view(text, size) : std::string_view());
        g_bytes_unref(bytes);
        if (line) {
            std::fprintf(stderr, "%s\n", line->c_str());
            std::fflush(stderr);
        }
    }

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
        gpointer data)
    {
        auto* view = static_cast<ShellView*>(data);
        // The whole string, NUL bytes included, so the reader sees what the page sent.
        std::string message;
        if (jsc_value_is_string(value)) {
            GBytes* bytes = jsc_value_to_string_as_bytes(value);
            gsize size = 0;
            auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
            if (data)
                message.assign(data, size);
            g_bytes_unref(bytes);
        }
        char const* uri = webkit_web_view_get_uri(view->web_view);
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), view->main_thread);
        view->endpoint->handle(uri ? uri : "", message, [pending](std::string text) { pending->send(text); });
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
        gpointer)
    {
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action
                = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && is_app_origin_uri(uri))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
        }
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
    {
        webkit_permission_request_deny(request);
        return TRUE;
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
    {
        return TRUE;
    }

    static void on_window_destroy(GtkWidget* window, gpointer self)
    {
        auto& views = static_cast<GtkWebViewShell*>(self)->m_views->views;
        std::erase_if(views, [window](auto const& view) { return GTK_WIDGET(view->window) == window; });
    }

    AppContext m_context;
    ShellOptions m_options;
    std::string m_launch_key;
    Compositing const m_compositing;
    std::shared_ptr<GlibMainThread> m_main_thread;
    std::shared_ptr<ViewList> m_views;
    std::shared_ptr<GtkEventSink> m_events;
    ShellHooks m_hooks;
    GtkApplication* m_application { nullptr };
    bool m_activated { false };
    int m_status { 0 };
};

} // namespace

Result<std::unique_ptr<WebViewShell>> create_web_view_shell(AppContext context, ShellOptions options)
{
    // Decided once, before the toolkit opens the display: GTK and WebKit fix
    // how they draw when they start. No other thread runs yet, so the
    // toolkit's switches can still go into the environment.
    auto compositing = choose_compositing(report_graphics());
    for (auto const& [name, value] : toolkit_environment(compositing))
        set_own_environment_variable(name, value);
    if (!gtk_init_check(nullptr, nullptr))
        return Error("Cannot open a display; the window needs an X11 or Wayland session");
    // The window's class is the application id, so the desktop matches it to
    // its entry (StartupWMClass). The program name stays the executable's:
    // WebKit names its own data folders after it, apart from the store's.
    gdk_set_program_class(context.identifier.c_str());
    auto key = TRY(random_bytes(32));
    auto shell = std::make_unique<GtkWebViewShell>(
        std::move(context), std::move(options), hex_encode(key), compositing);
    return std::unique_ptr<WebViewShell>(std::move(shell));
}

} // namespace dovoz
