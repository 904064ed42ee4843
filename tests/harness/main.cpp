// dovoz-harness: the real core without a window, over loopback.
//
// Prints one line {"port":N,"key":"HEX"} on stdout, then serves:
//   POST /invoke  {"cmd":"NAME","args":{...}} -> {"ok":true,"value":...} or {"ok":false,"error":"..."}
//   GET  /events  text/event-stream, one `data: {"event":NAME,"payload":{...}}` per event
// Both need the header X-Bridge-Key: KEY; anything else gets 403 and runs nothing.
// "main" commands run on one dedicated thread standing in for the window's main
// thread; tasks run on the runtime, as in the application. SIGTERM, SIGINT or
// the end of standard input runs the exit hook and ends the process: at once,
// as the application does, or, in the sanitizer build, through a normal
// return once everything has stopped, so that the leak checker runs.
//
// `dovoz-harness --write-contract PATH` writes the command contract (the
// table's commands, arguments and events) to PATH as JSON and ends; the build
// runs it, and the interface's command layer is checked against the file.

#include "app/bridge.h"
#include "app/command_contract.h"
#include "app/commands.h"
#include "app/expected_model_file_test_seam.h"
#include "auth/identity_endpoints_test_seam.h"
#include "app/setup.h"
#include "downloader/download_manager.h"
#include "platform/crypto.h"
#include "platform/events.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/url_opener_test_seam.h"
#include "ollama/exporter_location_test_seam.h"
#include "providers/provider_endpoints_test_seam.h"
#include "updater/installer_tools_test_seam.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <string_view>
#include <thread>
#include <unistd.h>

using namespace dovoz;

namespace {

// Set by the build: true in the sanitizer build.
constexpr bool leak_checked_exit = DOVOZ_LEAK_CHECKED_EXIT;

// One subscriber of /events: events wait here until the stream writes them.
class QueueSink final : public EventSink {
public:
    void emit(std::string const& event, OrderedJson const& payload) override
    {
        OrderedJson envelope = OrderedJson::object();
        envelope["event"] = event;
        envelope["payload"] = payload;
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back("data: " + to_compact_json(envelope) + "\n\n");
        }
        m_wake.notify_all();
    }

    // Waits a little for the next line; nullopt when none came.
    std::optional<std::string> next(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(m_mutex);
        if (!m_wake.wait_for(lock, wait, [this] { return !m_lines.empty() || m_closed; }) || m_lines.empty())
            return std::nullopt;
        auto line = std::move(m_lines.front());
        m_lines.pop_front();
        return line;
    }

    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_wake.notify_all();
    }

    bool closed()
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_lines; // Guarded by m_mutex.
    bool m_closed { false };         // Guarded by m_mutex.
};

// A test variable holding a JSON object of names to addresses; an unset or
// empty variable is an empty map.
Result<std::map<std::string, std::string>> read_test_address_map(char const* variable)
{
    std::map<std::string, std::string> addresses;
    auto const* text = std::getenv(variable);
    if (!text || !*text)
        return addresses;
    auto prefix = std::string(variable) + ": ";
    auto parsed = TRY_PREFIXED(prefix, parse_json_strict(text));
    if (!parsed.is_object())
        return Error(prefix + "expected a JSON object");
    for (auto const& [name, address] : parsed.items()) {
        if (!address.is_string())
            return Error(prefix + "expected an address for " + name);
        addresses[name] = address.get<std::string>();
    }
    return addresses;
}

// Tests reach the vendors' fakes through the test seam: the variable holds
// {"openai":"http://127.0.0.1:PORT/v1",...}. Only this harness reads it; the
// application has no such variable.
Result<void> apply_test_provider_endpoints()
{
    auto urls = TRY(read_test_address_map("DOVOZ_TEST_PROVIDER_ENDPOINTS"));
    if (urls.empty())
        return {};
    return test_seam::set_vendor_base_urls_for_testing(urls);
}

// Tests reach the identity-service fake the same way: the variable holds
// {"identity":"http://127.0.0.1:PORT","securetoken":"http://127.0.0.1:PORT"}
// (and google_auth, google_token), origins to which the calls append their
// own paths. Only this harness reads it; the application has no such variable.
Result<void> apply_test_identity_endpoints()
{
    auto origins = TRY(read_test_address_map("DOVOZ_TEST_IDENTITY_ENDPOINTS"));
    if (origins.empty())
        return {};
    return test_seam::set_identity_endpoints_for_testing(origins);
}

// Google sign-in tests put a fake browser in place of the desktop's URL
// opener (DOVOZ_TEST_BROWSER, a program that gets the URL as its one
// argument) and shorten the wait for it (DOVOZ_TEST_SIGNIN_TIMEOUT_MS), so
// the time-out can be seen in a second. Only this harness reads them; the
// application has no such variables.
Result<void> apply_test_google_sign_in()
{
    if (auto const* browser = std::getenv("DOVOZ_TEST_BROWSER"); browser && *browser)
        test_seam::set_url_opener_for_testing(browser);
    if (auto const* text = std::getenv("DOVOZ_TEST_SIGNIN_TIMEOUT_MS"); text && *text) {
        char* end = nullptr;
        auto milliseconds = std::strtoll(text, &end, 10);
        if (*end != '\0' || milliseconds <= 0)
            return Error("DOVOZ_TEST_SIGNIN_TIMEOUT_MS: expected a positive number of milliseconds");
        test_seam::set_browser_sign_in_wait_for_testing(std::chrono::milliseconds(milliseconds));
    }
    return {};
}

// Download tests serve generated files in place of the catalogue's model
// files, so they say through the test seam what to verify against (the
// listing, the checksum check and the download alike):
// DOVOZ_TEST_DOWNLOAD_EXPECT holds {"<model id>":{"sha256":"<hex>","bytes":N}}
// (bytes optional) and DOVOZ_TEST_DOWNLOAD_IDLE_MS the stream idle limit.
// Only this harness reads them; the application has no such variables.
Result<void> apply_test_download_expectations(DownloadManager& downloads)
{
    if (auto const* text = std::getenv("DOVOZ_TEST_DOWNLOAD_EXPECT"); text && *text) {
        auto parsed = TRY_PREFIXED("DOVOZ_TEST_DOWNLOAD_EXPECT: ", parse_json_strict(text));
        if (!parsed.is_object())
            return Error("DOVOZ_TEST_DOWNLOAD_EXPECT: expected a JSON object");
        for (auto const& [model_id, expected] : parsed.items()) {
            if (!expected.is_object() || !expected.contains("sha256") || !expected["sha256"].is_string())
                return Error("DOVOZ_TEST_DOWNLOAD_EXPECT: expected a sha256 text for " + model_id);
            ExpectedModelFile file { expected["sha256"].get<std::string>(), std::nullopt };
            if (expected.contains("bytes") && expected["bytes"].is_number_unsigned())
                file.bytes = expected["bytes"].get<std::uint64_t>();
            test_seam::set_expected_model_file_for_testing(model_id, std::move(file));
        }
    }
    if (auto const* text = std::getenv("DOVOZ_TEST_DOWNLOAD_IDLE_MS"); text && *text)
        downloads.set_stream_idle_limit_for_testing(std::chrono::milliseconds(std::strtoll(text, nullptr, 10)));
    return {};
}

// Tests put a fake guard exporter in a temporary folder and name it here.
void apply_test_exporter_scripts_dir()
{
    auto const* text = std::getenv("DOVOZ_TEST_EXPORTER_SCRIPTS_DIR");
    if (text && *text)
        test_seam::set_exporter_scripts_dir_for_testing(text);
}

// Update tests stand in for dpkg-deb and xdg-open: each variable names an
// executable that gets the installer's path as its one argument.
void apply_test_installer_tools()
{
    if (auto const* check = std::getenv("DOVOZ_TEST_INSTALLER_CHECK"); check && *check)
        test_seam::set_installer_check_for_testing(check);
    if (auto const* opener = std::getenv("DOVOZ_TEST_OPENER"); opener && *opener)
        test_seam::set_installer_opener_for_testing(opener);
}

// Waits on a thread of its own for SIGTERM or SIGINT (blocked in every
// thread and read through a signalfd) or for the end of standard input, and
// reports whichever comes first. The thread ends then, so it can be joined.
class StopWatcher {
public:
    explicit StopWatcher(sigset_t const& signals)
        : m_signals(::signalfd(-1, &signals, SFD_CLOEXEC))
        , m_wake(::eventfd(0, EFD_CLOEXEC))
    {
        if (m_signals >= 0 && m_wake >= 0)
            m_thread = std::thread([this] { watch(); });
    }

    ~StopWatcher()
    {
        if (m_thread.joinable()) {
            std::uint64_t one = 1;
            if (::write(m_wake, &one, sizeof one) < 0) { }
            m_thread.join();
        }
        for (int fd : { m_signals, m_wake })
            if (fd >= 0)
                ::close(fd);
    }

    StopWatcher(StopWatcher const&) = delete;
    StopWatcher& operator=(StopWatcher const&) = delete;

    [[nodiscard]] bool watching() const { return m_thread.joinable(); }
    void wait() { m_requested.get_future().wait(); }

private:
    void watch()
    {
        for (;;) {
            pollfd watched[] = { { m_signals, POLLIN, 0 }, { m_wake, POLLIN, 0 }, { STDIN_FILENO, POLLIN, 0 } };
            if (::poll(watched, std::size(watched), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (watched[0].revents || watched[1].revents)
                break;
            if (watched[2].revents) {
                char buffer[256];
                auto got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (got > 0 || (got < 0 && errno == EINTR))
                    continue;
                break;
            }
        }
        m_requested.set_value();
    }

    int m_signals;
    int m_wake;
    std::promise<void> m_requested;
    std::thread m_thread;
};

} // namespace

// Writes the contract, or says on standard error why it could not.
static int write_contract(char const* path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << to_pretty_json(command_contract()) << '\n';
    out.close();
    if (!out) {
        std::cerr << "Cannot write the command contract to " << path << ": " << std::strerror(errno) << std::endl;
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--write-contract")
        return write_contract(argv[2]);
    if (argc != 1) {
        std::cerr << "Usage: dovoz-harness [--write-contract PATH]" << std::endl;
        return 2;
    }

    // Signals are read by one thread through a signalfd, so block them before
    // any other thread exists.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (auto seam = apply_test_provider_endpoints(); seam.is_error()) {
        std::cerr << seam.error_text() << std::endl;
        return 1;
    }

    if (auto seam = apply_test_identity_endpoints(); seam.is_error()) {
        std::cerr << seam.error_text() << std::endl;
        return 1;
    }

    if (auto seam = apply_test_google_sign_in(); seam.is_error()) {
        std::cerr << seam.error_text() << std::endl;
        return 1;
    }

    apply_test_exporter_scripts_dir();
    apply_test_installer_tools();

    DedicatedMainThread main_thread;
    Runtime runtime;
    auto events = std::make_shared<FanOutEventSink>();

    std::shared_ptr<AppState> state;
    std::string setup_error;
    main_thread.run_and_wait([&] {
        auto built = run_setup_hook(resolve_data_dir(fallback_data_dir()));
        if (built.is_error())
            setup_error = built.error_text();
        else
            state = built.release_value();
    });
    if (!state) {
        std::cerr << setup_failure_message(setup_error) << std::endl;
        return 1;
    }
    if (auto seam = apply_test_download_expectations(*state->downloads); seam.is_error()) {
        std::cerr << seam.error_text() << std::endl;
        return 1;
    }

    Dispatcher dispatcher([state] { return state; }, runtime, events);

    auto key_bytes = random_bytes(32);
    if (key_bytes.is_error()) {
        std::cerr << key_bytes.error_text() << std::endl;
        return 1;
    }
    auto const key = hex_encode(key_bytes.value());
    auto authorised = [&key](httplib::Request const& request) {
        return constant_time_equals(request.get_header_value("X-Bridge-Key"), key);
    };

    httplib::Server server;
    // Event streams hold a thread each; leave room for commands beside them.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Bodies past the largest call the page may send are refused with 413 unread.
    server.set_payload_max_length(ArgumentLimits::call);
    // The library listens with a backlog of 5, which resets connections in a
    // burst; keep the socket so listen can be called again with the system's
    // maximum. The options are the library's own defaults.
    int listening_socket = -1;
    server.set_socket_options([&listening_socket](socket_t sock) {
        httplib::default_socket_options(sock);
        listening_socket = sock;
    });
    std::atomic<bool> stopping { false };

    server.Post("/invoke", [&](httplib::Request const& request, httplib::Response& response) {
        if (!authorised(request)) {
            response.status = 403;
            response.set_content(bridge_reply_text(CommandAnswer::failure("Forbidden")), "application/json");
            return;
        }
        auto parsed = parse_json_strict(request.body);
        if (parsed.is_error() || !parsed.value().is_object() || !parsed.value().contains("cmd")
            || !parsed.value()["cmd"].is_string()) {
            std::string text = "Expected {\"cmd\":NAME,\"args\":{...}}";
            if (parsed.is_error())
                text += ": " + parsed.error_text();
            response.status = 400;
            response.set_content(bridge_reply_text(CommandAnswer::failure(std::move(text))), "application/json");
            return;
        }
        auto& call = parsed.value();
        auto name = call["cmd"].get<std::string>();
        Json args = call.contains("args") ? std::move(call["args"]) : Json::object();

        auto answered = std::make_shared<std::promise<CommandAnswer>>();
        auto answer = answered->get_future();
        main_thread.post([&dispatcher, name, args = std::move(args), answered]() mutable {
            bool handled = dispatcher.dispatch(name, CommandPayload { std::move(args) },
                [answered](CommandAnswer outcome) { answered->set_value(std::move(outcome)); });
            if (!handled)
                answered->set_value(CommandAnswer::failure(command_not_found_text(name)));
        });
        // The reply is written as text here, once, as the window's bridge writes it.
        response.set_content(bridge_reply_text(answer.get()), "application/json");
    });

    server.Get("/events", [&](httplib::Request const& request, httplib::Response& response) {
        if (!authorised(request)) {
            response.status = 403;
            response.set_content(bridge_reply_text(CommandAnswer::failure("Forbidden")), "application/json");
            return;
        }
        auto sink = std::make_shared<QueueSink>();
        events->add(sink);
        response.set_header("Cache-Control", "no-cache");
        response.set_chunked_content_provider(
            "text/event-stream",
            [sink, &stopping, greeted = false](std::size_t, httplib::DataSink& out) mutable {
                // The comment tells the subscriber it is registered.
                if (!greeted) {
                    greeted = true;
                    std::string hello = ": subscribed\n\n";
                    return out.write(hello.data(), hello.size());
                }
                while (!stopping && !sink->closed()) {
                    if (!out.is_writable())
                        return false;
                    if (auto line = sink->next(std::chrono::milliseconds(200)))
                        return out.write(line->data(), line->size());
                }
                out.done();
                return true;
            },
            [sink, events](bool) {
                sink->close();
                events->remove(sink.get());
            });
    });

    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "Cannot listen on 127.0.0.1" << std::endl;
        return 1;
    }
    // Listening again only changes the backlog; the kernel caps it at net.core.somaxconn.
    if (::listen(listening_socket, std::numeric_limits<int>::max()) != 0) {
        std::cerr << "Cannot raise the listen backlog: " << std::strerror(errno) << std::endl;
        return 1;
    }

    OrderedJson hello = OrderedJson::object();
    hello["port"] = port;
    hello["key"] = key;
    std::cout << to_compact_json(hello) << std::endl;

    std::atomic<bool> listening_ended { false };
    std::thread listener([&] {
        server.listen_after_bind();
        listening_ended = true;
    });

    StopWatcher stop(stop_signals);
    if (!stop.watching()) {
        std::cerr << "Cannot watch for the stop signals: " << std::strerror(errno) << std::endl;
        return 1;
    }
    stop.wait();
    stopping = true;
    main_thread.run_and_wait([&] { run_exit_hook(state.get()); });
    std::cout.flush();
    if (!leak_checked_exit) {
        // In-flight command tasks and open connections are abandoned with the
        // process, as in the application; waiting for the listener could hang
        // on a connection that never closes.
        listener.detach();
        std::_Exit(0);
    }
    // The sanitizer build ends through a normal return, so the leak checker
    // runs at exit: the server stops, every thread is joined, and the
    // runtime waits for the tasks still in flight before it goes.
    // stop() reaches only a server whose loop has begun, and a stop that
    // comes at once may find the listener not yet there.
    while (!server.is_running() && !listening_ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    listener.join();
    return 0;
}
