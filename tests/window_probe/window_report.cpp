/*
 * Watches the shell through its observer hooks and writes what it sees as JSON and PNG files into
 * one folder. Creating the view installs a script that posts a message once the first screen is
 * shown; setup then starts a report object that waits for it. From there each step begins in the
 * callback of the one before: page probe, snapshot, optional sign-in, shrinking the window,
 * writing the file and closing. A failed start is recorded from its dialog instead. Both report
 * objects delete themselves at the end of their last step, and the shell's exit leaves a small
 * file of its own.
 */
#include "window_report.h"

#include "app/app_context.h"
#include "app/bridge.h"
#include "app/interface_report.h"
#include "platform/json.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dovoz {

namespace {

// How long the page may take to show its first screen.
constexpr guint render_deadline_seconds = 60;

// The event sent from a worker thread while the page listens; its strings
// would break any script built by pasting them in.
OrderedJson report_event_payload()
{
    // Built afresh on each call, so the worker thread and finish() share no object yet hold equal
    // values.
    OrderedJson payload;
    payload["text"] = "</script><script>window.__hit = 1</script>";
    // Holds each kind of quote, a template placeholder, a backslash followed by the letter n, and
    // a final backslash that would escape a closing quote.
    payload["quotes"] = "\"'`${1}\\n\\";
    // The line and paragraph separators, which JSON allows unescaped in strings but older
    // JavaScript string literals did not.
    payload["separators"] = "\u2028\u2029";
    payload["unicode"] = "Ünïcødé ✓ 🛡";
    payload["nested"] = { { "number", 1.5 }, { "list", { nullptr, true, "x" } } };
    return payload;
}

// Used by the emitter and also passed to the page probe as eventName, so both sides agree on the
// name.
constexpr char report_event[] = "shell-report";

// The channel that tells the report the first screen is shown; the probe
// below spells it too.
constexpr char first_screen_channel[] = "dovozFirstScreen";

// Runs at document start and posts once: when the root holds a state other
// than "loading", after the frame that shows it. A mutation observer sees the
// change as it happens, so the time is exact to within that frame.
constexpr char first_screen_probe[] = R"JS(
(() => {
  const channel = window.webkit.messageHandlers.dovozFirstScreen;
  const shown = () => {
    const root = document.getElementById("root");
    const node = root ? root.querySelector("[data-state]") : null;
    const state = node ? node.getAttribute("data-state") : null;
    return state !== null && state !== "loading" ? state : null;
  };
  const observer = new MutationObserver(() => {
    const state = shown();
    if (state === null) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => channel.postMessage(state), 0));
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-state"] });
})();
)JS";

// The body of an async function whose parameters are eventName, channelName and reportChannelName;
// it returns its findings as JSON text. It relies on the first screen being up, since it reads
// data-state without a null check. A refused foreign fetch could also be a plain connection
// failure, so the violated policy directive is recorded beside it. The event receiver is set
// before the listen command is sent, so no early event is missed, and the wait for one ends with
// null after five seconds. The hit field tells whether the script text in the payload ever ran.
constexpr char page_probe[] = R"JS(
const root = document.getElementById("root");
const report = {
  state: root.querySelector("[data-state]").getAttribute("data-state"),
  title: document.title,
  text: root.innerText,
  alerts: [...root.querySelectorAll("[role=alert]")].map((element) => element.innerText),
  lang: document.documentElement.lang,
  theme: document.documentElement.getAttribute("data-theme"),
  compositing: document.documentElement.getAttribute("data-compositing"),
  href: location.href,
};
// How the translucent surfaces draw, whether or not the first screen shows one.
report.surfaces = {};
for (const name of ["vsl-glass", "vsl-glass-bar", "vsl-dialog-layer"]) {
  const element = document.createElement("div");
  element.className = name;
  document.body.append(element);
  const style = getComputedStyle(element);
  report.surfaces[name] = { backdrop: style.backdropFilter || style.webkitBackdropFilter || "", background: style.backgroundColor };
  element.remove();
}
report.font_family = getComputedStyle(document.body).fontFamily;
await document.fonts.ready;
report.fonts_loaded = [...document.fonts].filter((face) => face.status === "loaded").map((face) => face.family + " " + face.weight);
try {
  const page = await fetch(location.href, { cache: "no-store" });
  report.page_status = page.status;
  report.page_content_type = page.headers.get("content-type");
  report.page_policy = page.headers.get("content-security-policy");
} catch (error) {
  report.page_error = String(error);
}
try {
  const script = document.querySelector("script[type=module]");
  const response = await fetch(script.src, { cache: "no-store" });
  report.script_policy = response.headers.get("content-security-policy");
} catch (error) {
  report.script_error = String(error);
}

let violated = null;
const onViolation = (event) => { violated = event.violatedDirective; };
document.addEventListener("securitypolicyviolation", onViolation);
try {
  await fetch("http://127.0.0.1:9/");
  report.foreign_fetch = "allowed";
} catch (error) {
  report.foreign_fetch = "refused";
}
await new Promise((resolve) => setTimeout(resolve, 100));
document.removeEventListener("securitypolicyviolation", onViolation);
report.foreign_violation = violated;

const channel = window.webkit.messageHandlers[channelName];
report.forged_key = JSON.parse(await channel.postMessage(
  JSON.stringify({ key: "0".repeat(64), cmd: "get_app_identity", args: {} })));
report.missing_key = JSON.parse(await channel.postMessage(
  JSON.stringify({ cmd: "get_app_identity", args: {} })));
const deep = "[".repeat(20000) + "]".repeat(20000);
report.nul_message = JSON.parse(await channel.postMessage(
  JSON.stringify({ cmd: "get_app_identity", args: {} }) + "\u0000" + JSON.stringify({ cmd: "x" })));
report.deep_message = JSON.parse(await channel.postMessage('{"cmd":"get_app_identity","args":' + deep + "}"));
const native = window.__DOVOZ_IPC__;
const outcome = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
report.deep_arguments = await outcome(native.invoke("save_conversation",
  { conversation: JSON.parse("[".repeat(1000) + "]".repeat(1000)) }));
report.huge_key = await outcome(native.invoke("save_provider_api_key",
  { providerId: "openai", apiKey: "k".repeat(10 * 1024 * 1024) }));
// Error reports: one through the page's channel, cleaned and cut by the
// core, and two that the core drops unwritten.
const reporter = window.__DOVOZ_REPORT__;
report.report_channel = typeof reporter?.report === "function";
reporter.report("probe fault\ninterface error: forged\u001b[31m" + "x".repeat(5000));
const reportChannel = window.webkit.messageHandlers[reportChannelName];
reportChannel.postMessage(JSON.stringify({ key: "0".repeat(64), text: "report with a forged key" }));
reportChannel.postMessage(JSON.stringify({ text: "report without a key" }));
report.unknown_command = await outcome(native.invoke("no_such_command", {}));
report.identity = await outcome(native.invoke("get_app_identity", {}));
report.bad_arguments = await outcome(native.invoke("list_model_artifacts", {}));
report.task_command = await outcome(native.invoke("auth_get_status", {}));
report.key_visible = /[0-9a-f]{64}/.test(
  String(native.invoke) + String(native.deliver) + JSON.stringify(Object.keys(native)) + document.documentElement.outerHTML);

const received = new Promise((resolve) => {
  native.setEventReceiver((name, payload) => { if (name === eventName) resolve(payload); });
  setTimeout(() => resolve(null), 5000);
});
await native.invoke("event:listen", { event: eventName });
report.event_payload = await received;
await native.invoke("event:unlisten", { event: eventName });
native.setEventReceiver(null);
report.hit = window.__hit === 1;
return JSON.stringify(report);
)JS";

// With DOVOZ_TEST_WINDOW_SIGN_IN set ({"mode":"register"|"login","email":...,
// "password":...}), the report then goes through the sign-in page as a person
// would: it picks the mode, types into the fields, submits, and waits for the
// page to leave the sign-in state or show an error.
constexpr char sign_in_probe[] = R"JS(
const root = document.getElementById("root");
const stateNow = () => root.querySelector("[data-state]")?.getAttribute("data-state") ?? null;
const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const button = (label) => [...document.querySelectorAll("button")].find((element) => element.textContent.trim() === label);
if (mode === "register") {
  button("Create Account").click();
  await frame();
}
const type = (input, value) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
};
type(document.querySelector("input[type=email]"), email);
type(document.getElementById("auth-password"), password);
await frame();
document.querySelector("form").requestSubmit();
const deadline = Date.now() + 60000;
const failed = () => [...root.querySelectorAll("[role=alert]")].map((element) => element.innerText);
// The next screen's state appears with its code, which loads on demand.
const waiting = () => stateNow() === null || stateNow() === "sign-in" || stateNow() === "loading";
while (waiting() && failed().length === 0 && Date.now() < deadline)
  await new Promise((resolve) => setTimeout(resolve, 50));
await frame();
if (document.fonts) await document.fonts.ready;
return JSON.stringify({ state: stateNow(), text: root.innerText, alerts: failed() });
)JS";

// Lives on the heap and is deleted only by its own finish(), after which no callback may touch it.
// The callbacks get the object as a plain pointer. Apart from the emitter thread, its work runs in
// main-loop callbacks, so m_report needs no lock.
class FirstScreenReport {
public:
    // Takes its own reference on the three objects, because the callbacks use them long after
    // setup has returned.
    FirstScreenReport(GtkWindow* window, WebKitWebView* web_view, WebKitUserContentManager* content_manager,
        std::shared_ptr<EventSink> events, std::filesystem::path dir)
        : m_window(GTK_WINDOW(g_object_ref(window)))
        , m_web_view(WEBKIT_WEB_VIEW(g_object_ref(web_view)))
        , m_content_manager(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content_manager)))
        , m_events(std::move(events))
        , m_dir(std::move(dir))
    {
    }

    ~FirstScreenReport()
    {
        // Comes first because the thread uses this object's members, and destroying a std::thread
        // that is still joinable ends the process.
        stop_emitter();
        // Must come before the reference is dropped; a later message would otherwise call into a
        // deleted object.
        g_signal_handlers_disconnect_by_data(m_content_manager, this);
        if (m_deadline_source)
            g_source_remove(m_deadline_source);
        g_object_unref(m_content_manager);
        g_object_unref(m_web_view);
        g_object_unref(m_window);
    }

    // Sets up two ways forward, of which one is taken: the first message removes the deadline, and
    // the deadline deletes the object, which disconnects the message handler.
    void start()
    {
        // The part after the colons is the signal's detail, so only messages posted to this one
        // channel arrive.
        auto signal = std::string("script-message-received::") + first_screen_channel;
        g_signal_connect(m_content_manager, signal.c_str(), G_CALLBACK(on_first_screen), this);
        m_deadline_source = g_timeout_add_seconds(render_deadline_seconds, on_deadline, this);
    }

private:
    static void on_first_screen(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
    {
        // Taken first, so that nothing below adds to the figure.
        auto shown_at = g_get_monotonic_time();
        auto* report = static_cast<FirstScreenReport*>(self);
        // The probe script runs again in each new document, so a reload can post a second time.
        // Going on would assign a new thread over a running one, which ends the process.
        if (report->m_shown)
            return;
        report->m_shown = true;
        g_source_remove(report->m_deadline_source);
        // Zero means that no deadline is pending, so the destructor will not remove the source a
        // second time.
        report->m_deadline_source = 0;
        // The returned string belongs to the caller, hence the g_free below.
        char* state = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        report->m_report["first_screen"] = { { "state", state ? state : "" }, { "shown_at_us", shown_at } };
        g_free(state);
        report->probe_page();
    }

    static gboolean on_deadline(gpointer self)
    {
        auto* report = static_cast<FirstScreenReport*>(self);
        // Cleared before finish(), whose delete runs the destructor: returning G_SOURCE_REMOVE
        // already retires this source, so it must not be removed there as well.
        report->m_deadline_source = 0;
        report->m_report["error"] = "The first screen did not render in time";
        report->finish();
        return G_SOURCE_REMOVE;
    }

    void probe_page()
    {
        // Started before the script so that events are already flowing from another thread when
        // the page begins to listen.
        start_emitter();
        GVariantBuilder arguments;
        // Each entry of this dictionary becomes a named argument inside the script.
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "eventName", g_variant_new_string(report_event));
        g_variant_builder_add(&arguments, "{sv}", "channelName", g_variant_new_string(std::string(bridge_handler_name).c_str()));
        g_variant_builder_add(&arguments, "{sv}", "reportChannelName",
            g_variant_new_string(std::string(interface_report_handler_name).c_str()));
        // A length of -1 means the script ends at its NUL. The first null picks the page's own
        // script world, where the probe can see the globals that the page and the bridge have set.
        webkit_web_view_call_async_javascript_function(m_web_view, page_probe, -1, g_variant_builder_end(&arguments),
            nullptr, nullptr, nullptr, on_page_result, this);
    }

    // A failed probe does not end the chain: the error goes into the report, and the window state
    // and the picture are still taken.
    static void on_page_result(GObject* source, GAsyncResult* result, gpointer self)
    {
        auto* report = static_cast<FirstScreenReport*>(self);
        report->stop_emitter();
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
            report->m_report["error"] = std::string("The page probe failed: ") + (error ? error->message : "unknown");
            g_clear_error(&error);
        } else {
            char* text = jsc_value_to_string(value);
            // Parsing without exceptions gives a discarded value for bad or empty text, so nothing
            // is thrown through the C callback.
            auto page = OrderedJson::parse(text ? text : "", nullptr, false);
            g_free(text);
            g_object_unref(value);
            if (page.is_discarded())
                report->m_report["error"] = "The page probe returned no JSON";
            else
                report->m_report["page"] = std::move(page);
        }
        report->record_window("window");
        webkit_web_view_get_snapshot(report->m_web_view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
            WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, report);
    }

    // A missing picture is recorded with its error and the chain goes on. Exactly one of sign_in()
    // and shrink() carries it further.
    static void on_snapshot(GObject* source, GAsyncResult* result, gpointer self)
    {
        auto* report = static_cast<FirstScreenReport*>(self);
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface) {
            auto path = (report->m_dir / "window.png").string();
            report->m_report["snapshot"] = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
            cairo_surface_destroy(surface);
        } else {
            report->m_report["snapshot_error"] = error ? error->message : "unknown";
            g_clear_error(&error);
        }
        // When the walk has started, its own callbacks call shrink() later; calling it here too
        // would lead to a second finish() on a deleted object.
        if (!report->sign_in())
            report->shrink();
    }

    // Starts the sign-in walk when one is asked for; false when none is.
    bool sign_in()
    {
        char const* text = std::getenv("DOVOZ_TEST_WINDOW_SIGN_IN");
        if (!text || !*text)
            return false;
        auto asked = OrderedJson::parse(text, nullptr, false);
        // Text that does not parse gives a discarded value, which is not an object either, so both
        // mistakes end here. Returning false lets the caller go on to shrink().
        if (!asked.is_object()) {
            m_report["sign_in"] = { { "error", "DOVOZ_TEST_WINDOW_SIGN_IN is not a JSON object" } };
            return false;
        }
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        // A field missing from the object is passed as an empty string, so the script always finds
        // all three variables.
        for (auto const* name : { "mode", "email", "password" })
            g_variant_builder_add(
                &arguments, "{sv}", name, g_variant_new_string(asked.value(name, std::string()).c_str()));
        webkit_web_view_call_async_javascript_function(m_web_view, sign_in_probe, -1, g_variant_builder_end(&arguments),
            nullptr, nullptr, nullptr, on_sign_in_result, this);
        return true;
    }

    static void on_sign_in_result(GObject* source, GAsyncResult* result, gpointer self)
    {
        auto* report = static_cast<FirstScreenReport*>(self);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // Without a result there is no signed-in screen to picture, so this path goes straight to
        // shrink() and must return before value is used.
        if (!value) {
            report->m_report["sign_in"] = { { "error", error ? error->message : "unknown" } };
            g_clear_error(&error);
            report->shrink();
            return;
        }
        char* text = jsc_value_to_string(value);
        report->m_report["sign_in"] = OrderedJson::parse(text ? text : "", nullptr, false);
        g_free(text);
        g_object_unref(value);
        webkit_web_view_get_snapshot(report->m_web_view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
            WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_signed_in_snapshot, report);
    }

    static void on_signed_in_snapshot(GObject* source, GAsyncResult* result, gpointer self)
    {
        auto* report = static_cast<FirstScreenReport*>(self);
        // The error is not asked for here: when no picture can be taken, the report simply lacks
        // the signed_in_snapshot entry.
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (surface) {
            auto path = (report->m_dir / "signed-in.png").string();
            report->m_report["signed_in_snapshot"] = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
            cairo_surface_destroy(surface);
        }
        report->shrink();
    }

    // The last step before finish(), reached with or without the sign-in walk.
    void shrink()
    {
        auto* report = this;
        // Ask for less than the minimum; the window must keep its floor.
        gtk_window_resize(report->m_window, 400, 300);
        // A resize is only a request that takes effect later through the main loop, so the size is
        // read after 700 ms. The lambda captures nothing, as a C callback requires, and gets the
        // object through its data pointer instead.
        g_timeout_add(700, [](gpointer data) -> gboolean {
            auto* report = static_cast<FirstScreenReport*>(data);
            report->record_window("after_shrink");
            report->finish();
            return G_SOURCE_REMOVE;
        }, report);
    }

    // Stores the state under the given key, so that "window" and "after_shrink" can be compared.
    // The inner size is that of the web view, without any window decoration.
    void record_window(char const* name)
    {
        int x = 0;
        int y = 0;
        gtk_window_get_position(m_window, &x, &y);
        GdkRGBA background;
        webkit_web_view_get_background_color(m_web_view, &background);
        // Room for the hash sign, six hex digits and the closing NUL.
        char colour[8];
        // The channels run from 0 to 1; adding 0.5 before the cast rounds to the nearest step. For
        // example, 0.2 gives 51.5, cut to 51 and written as 33.
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", static_cast<int>(background.red * 255 + 0.5),
            static_cast<int>(background.green * 255 + 0.5), static_cast<int>(background.blue * 255 + 0.5));
        GdkScreen* screen = gtk_window_get_screen(m_window);
        // Stays all zero when there is no primary monitor, which some display servers do not
        // report.
        GdkRectangle area { 0, 0, 0, 0 };
        if (GdkDisplay* display = gdk_screen_get_display(screen))
            if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display))
                gdk_monitor_get_geometry(monitor, &area);
        m_report[name] = {
            { "title", gtk_window_get_title(m_window) ? gtk_window_get_title(m_window) : "" },
            { "name", gtk_widget_get_name(GTK_WIDGET(m_window)) },
            { "inner_width", gtk_widget_get_allocated_width(GTK_WIDGET(m_web_view)) },
            { "inner_height", gtk_widget_get_allocated_height(GTK_WIDGET(m_web_view)) },
            { "x", x },
            { "y", y },
            { "screen_width", area.width },
            { "screen_height", area.height },
            { "background", colour },
            { "background_alpha", background.alpha },
            { "hardware_acceleration_never",
                webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(m_web_view))
                    == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER },
        };
    }

    void start_emitter()
    {
        // Set before the thread starts; otherwise its loop could see false and end at once.
        m_emitting = true;
        m_emitter = std::thread([this] {
            auto payload = report_event_payload();
            // Sends again and again because the thread cannot know when the page has begun to
            // listen. With 200 rounds of 50 ms it gives up after about ten seconds, even if nobody
            // stops it.
            for (int i = 0; i < 200 && m_emitting; ++i) {
                m_events->emit(report_event, payload);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }

    // May be called more than once, or without a start: after the join the thread is no longer
    // joinable. The join can wait out one 50 ms sleep.
    void stop_emitter()
    {
        m_emitting = false;
        if (m_emitter.joinable())
            m_emitter.join();
    }

    // Ends both the normal path and the deadline path. The object is gone when this returns, so
    // callers may only return afterwards.
    void finish()
    {
        // Stored beside what the page received, so a reader can compare the two without knowing
        // the payload.
        m_report["expected_event_payload"] = report_event_payload();
        auto text = to_pretty_json(m_report);
        auto path = (m_dir / "report.json").string();
        GError* error = nullptr;
        // The consistent mode replaces the file as a whole, so a reader waiting for it never sees
        // half a report. A failed write is printed, and the window is closed all the same so that
        // the run can end.
        if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
            std::fprintf(stderr, "Cannot write the first-screen report: %s\n", error->message);
            g_clear_error(&error);
        }
        gtk_window_close(m_window);
        delete this;
    }

    GtkWindow* m_window;
    WebKitWebView* m_web_view;
    WebKitUserContentManager* m_content_manager;
    std::shared_ptr<EventSink> m_events;
    std::filesystem::path m_dir;
    // Id of the pending timeout, or 0 when there is none.
    guint m_deadline_source { 0 };
    bool m_shown { false };
    OrderedJson m_report = OrderedJson::object();
    // Atomic because the main thread writes it while the emitter thread reads it.
    std::atomic<bool> m_emitting { false };
    std::thread m_emitter;
};

void add_first_screen_probe(WebKitUserContentManager* content_manager)
{
    // Limits the script to pages of the application's own origin, whatever their path.
    auto allow = std::string(app_origin) + "/*";
    char const* allow_list[] = { allow.c_str(), nullptr };
    WebKitUserScript* script = webkit_user_script_new(first_screen_probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_manager, script);
    // The content manager keeps its own reference, so the one from creation is given up here.
    webkit_user_script_unref(script);
    // This is what makes the channel appear under window.webkit.messageHandlers, where the script
    // looks it up.
    webkit_user_content_manager_register_script_message_handler(content_manager, first_screen_channel);
}

// The names (kernel "comm") of every process below this one: a copy that
// built no web view has started no web process.
std::vector<std::string> descendant_process_names()
{
    // Parent to child, with one entry per child, so that the walk below can go downwards although
    // each process names only its parent.
    std::multimap<long, long> children;
    std::map<long, std::string> names;
    std::error_code error;
    // With the error code, a /proc that cannot be opened gives an empty list instead of an
    // exception.
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        auto pid_text = entry.path().filename().string();
        // Only the entries made up of digits alone are processes.
        if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between being listed and being read; it is then left out.
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        auto open = line.find('(');
        // Searching from the end copes with a name that holds a parenthesis: "12 (a) b) S 1" gives
        // the name "a) b" and the parent 1.
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        long pid = std::stol(pid_text);
        children.emplace(parent, pid);
        names[pid] = line.substr(open + 1, close - open - 1);
    }
    std::vector<std::string> found;
    // Starts from this process, whose own name is not part of the result, and follows children
    // until no parent is left to look up.
    std::vector<long> pending { static_cast<long>(::getpid()) };
    while (!pending.empty()) {
        auto parent = pending.back();
        pending.pop_back();
        auto [begin, end] = children.equal_range(parent);
        for (auto it = begin; it != end; ++it) {
            // Names and children are filled together above, so each child found here has its name.
            found.push_back(names[it->second]);
            pending.push_back(it->second);
        }
    }
    return found;
}

// Records a failed start's dialog (its text, a picture of it, and what the
// process had built by then) and closes it, as a person's click would.
class FailureReport {
public:
    // Takes the view count by value, which fixes it as it stood when the dialog was shown.
    FailureReport(GtkWindow* dialog, std::string text, int views_created, std::filesystem::path dir)
        : m_dialog(GTK_WINDOW(g_object_ref(dialog)))
        , m_text(std::move(text))
        , m_views_created(views_created)
        , m_dir(std::move(dir))
    {
        // Connected to run after the dialog's own drawing, so the first call means that a frame
        // has been painted.
        m_draw_handler = g_signal_connect_after(m_dialog, "draw", G_CALLBACK(on_draw), this);
    }

    ~FailureReport()
    {
        if (m_draw_handler)
            g_signal_handler_disconnect(m_dialog, m_draw_handler);
        g_object_unref(m_dialog);
    }

private:
    static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self)
    {
        auto* report = static_cast<FailureReport*>(self);
        // Once is enough, and finish() draws the dialog again itself, which would otherwise come
        // back here.
        g_signal_handler_disconnect(report->m_dialog, report->m_draw_handler);
        report->m_draw_handler = 0;
        // After the frame that showed it.
        g_idle_add_full(G_PRIORITY_LOW, on_shown, report, nullptr);
        // Lets the drawing carry on as if nobody had been watching.
        return FALSE;
    }

    static gboolean on_shown(gpointer self)
    {
        auto* report = static_cast<FailureReport*>(self);
        report->finish();
        return G_SOURCE_REMOVE;
    }

    void finish()
    {
        auto* widget = GTK_WIDGET(m_dialog);
        OrderedJson record = OrderedJson::object();
        record["text"] = m_text;
        record["title"] = gtk_window_get_title(m_dialog) ? gtk_window_get_title(m_dialog) : "";
        record["message_type"] = GTK_IS_MESSAGE_DIALOG(widget) ? "message" : "other";
        record["views_created"] = m_views_created;
        record["descendant_processes"] = descendant_process_names();
        int width = gtk_widget_get_allocated_width(widget);
        int height = gtk_widget_get_allocated_height(widget);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cairo = cairo_create(surface);
        // Paints the dialog a second time into a memory image, so the picture does not depend on
        // what covers it on screen.
        gtk_widget_draw(widget, cairo);
        cairo_destroy(cairo);
        auto path = (m_dir / "dialog.png").string();
        record["snapshot"] = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
        record["width"] = width;
        record["height"] = height;
        cairo_surface_destroy(surface);
        auto text = to_pretty_json(record);
        auto report_path = (m_dir / "dialog.json").string();
        // No error is asked for: a failed write shows only as a missing dialog.json, and the
        // dialog is closed either way.
        g_file_set_contents_full(report_path.c_str(), text.data(), static_cast<gssize>(text.size()),
            G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
        // Sent after both files are written, since the response lets the waiting code go on. The
        // handler may destroy the dialog, but the reference held here keeps the pointer valid
        // until the destructor.
        gtk_dialog_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_CLOSE);
        delete this;
    }

    GtkWindow* m_dialog;
    std::string m_text;
    int m_views_created;
    std::filesystem::path m_dir;
    gulong m_draw_handler { 0 };
};

// Holds only the folder and the view count; the longer work passes to the report objects, to which
// it keeps no pointer.
class WindowReport final : public ShellObserver {
public:
    explicit WindowReport(std::filesystem::path dir)
        : m_dir(std::move(dir))
    {
    }

    void view_created(WebKitUserContentManager* content_manager, WebKitSettings* settings) override
    {
        // Counted so that a failure report can tell whether the start got as far as building a
        // view.
        ++m_views_created;
        add_first_screen_probe(content_manager);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }

    void setup_done(GtkWindow* window, WebKitWebView* web_view, WebKitUserContentManager* content_manager,
        std::shared_ptr<EventSink> events) override
    {
        // Owns itself until it has closed the window.
        auto* report = new FirstScreenReport(window, web_view, content_manager, std::move(events), m_dir);
        report->start();
    }

    void failure_shown(GtkWindow* dialog, std::string const& text) override
    {
        // Owns itself until it has closed the dialog.
        new FailureReport(dialog, text, m_views_created, m_dir);
    }

    // Writes exit.json, whose presence shows that the shell reached its exit hook; without it the
    // run ended some other way.
    void exited(int status) override
    {
        OrderedJson report { { "exit_hook_ran", true }, { "status", status } };
        auto text = to_pretty_json(report);
        auto path = (m_dir / "exit.json").string();
        g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
            G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
    }

private:
    std::filesystem::path m_dir;
    int m_views_created { 0 };
};

} // namespace

// The folder must exist already, because nothing here creates it and the writes fail without it.
std::shared_ptr<ShellObserver> make_window_report(std::filesystem::path dir)
{
    return std::make_shared<WindowReport>(std::move(dir));
}

} // namespace dovoz
