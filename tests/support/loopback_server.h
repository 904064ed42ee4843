#pragma once
// A small HTTP server on 127.0.0.1 and a free port, for tests that fake a
// peer. Routes are cpp-httplib handlers; every request that reaches a route
// is recorded before its handler runs, so a test can look at what a client
// sent even while the handler is still answering. Handlers run on the
// server's own threads.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace dovoz::testing {

struct RecordedRequest {
    std::string method;
    // The path as cpp-httplib decoded it; for an absolute-form request line
    // (what a client sends to a proxy) this is the whole URL.
    std::string path;
    // The raw query, without "?"; empty when there was none.
    std::string query;
    // The request target exactly as it stood in the request line.
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    [[nodiscard]] bool has_header(std::string_view name) const;
    // The first value of that header, compared without regard to case; empty
    // when absent.
    [[nodiscard]] std::string header(std::string_view name) const;
};

class LoopbackServer {
public:
    using Handler = httplib::Server::Handler;

    LoopbackServer();
    ~LoopbackServer();

    LoopbackServer(LoopbackServer const&) = delete;
    LoopbackServer& operator=(LoopbackServer const&) = delete;

    // Register routes before start(). Patterns are cpp-httplib's regexes.
    LoopbackServer& get(std::string const& pattern, Handler handler);
    LoopbackServer& post(std::string const& pattern, Handler handler);
    LoopbackServer& put(std::string const& pattern, Handler handler);
    LoopbackServer& del(std::string const& pattern, Handler handler);

    // Binds 127.0.0.1 on a free port and serves on a thread; returns false
    // when binding fails.
    [[nodiscard]] bool start();
    // Sets stopping() first, so handlers that wait can give up, then stops
    // and joins. Called by the destructor.
    void stop();

    [[nodiscard]] int port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by path.
    [[nodiscard]] std::string url(std::string_view path = "/") const;
    // True once stop() began; long-running handlers should poll it.
    [[nodiscard]] bool stopping() const { return m_stopping.load(); }

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] std::size_t request_count() const;
    // The newest request; a test failure when there is none.
    [[nodiscard]] RecordedRequest last_request() const;
    // Waits until at least count requests arrived or the limit passed.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    // The underlying server, for settings such as time-outs.
    [[nodiscard]] httplib::Server& server() { return m_server; }

private:
    Handler recording(Handler handler);
    void record(httplib::Request const& request);

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = -1;
    std::atomic<bool> m_stopping { false };

    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    std::vector<RecordedRequest> m_requests;
};

// Blocks for up to limit, returning early when the server stops; for
// handlers that play a stalled peer.
void stall(LoopbackServer const& server, std::chrono::milliseconds limit);

// A loopback port that nothing listens on, for connection failures: held
// bound (never listening) by this program, so no other process takes it.
[[nodiscard]] int closed_port();

} // namespace dovoz::testing
