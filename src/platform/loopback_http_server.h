#pragma once
// A minimal HTTP/1.1 server for the few requests a browser sends back to us
// on loopback during a sign-in: it reads each request to the end of its head
// (and body, up to a cap), hands it to a handler, writes the handler's answer
// and closes the connection. Connections are read side by side, each with
// its own deadline, so an idle or slow one (a browser's speculative
// connection, a stray local client) never holds up the request that
// matters. Runs on the calling thread until the handler finishes it or the
// overall deadline passes.

#include "platform/loopback_listener.h"
#include "platform/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovoz {

struct LoopbackHttpRequest {
    // The request line's first token, upper-cased; "GET" for an empty line.
    std::string method;
    // The request target as sent ("/auth/callback?code=..."); "/" when missing.
    std::string path;
    // At most the limits' body_limit bytes.
    std::string body;
};

struct HttpRequestLimits {
    // The head, its closing blank line included, must end within this many bytes.
    std::size_t head_limit { 65'536 };
    // A longer Content-Length is cut to this; 0 reads no body at all.
    std::size_t body_limit { 65'536 };
};

// Reads one request from the bytes of one connection as they arrive.
class HttpRequestReader {
public:
    enum class Progress { NeedMore, Complete, Failed };

    explicit HttpRequestReader(HttpRequestLimits limits) : m_limits(limits) { }

    Progress add(std::string_view bytes);
    // The peer closed: a request whose head is complete keeps the body that
    // arrived; one without a whole head fails.
    Progress peer_closed();
    // The request, once add() or peer_closed() said Complete.
    [[nodiscard]] LoopbackHttpRequest take();

private:
    Progress finish_head(std::size_t head_end);

    HttpRequestLimits m_limits;
    std::string m_buffer;
    std::size_t m_head_end { 0 };
    std::size_t m_body_length { 0 };
    bool m_head_done { false };
    LoopbackHttpRequest m_request;
};

// The bytes of one answer: "HTTP/1.1 " + status, then Content-Type when
// content_type is not empty, Content-Length, the extra headers in order,
// "Connection: close", a blank line and the body.
[[nodiscard]] std::string http_answer(std::string_view status, std::string_view content_type, std::string_view body,
    std::vector<std::pair<std::string, std::string>> const& extra_headers = {});

struct LoopbackServeOptions {
    HttpRequestLimits limits;
    // How long one connection may take to deliver its request.
    std::chrono::milliseconds connection_timeout { std::chrono::seconds(5) };
    // Connections read at once; more wait in the listen queue meanwhile.
    std::size_t max_connections { 16 };
    // Put before the system's text when accepting fails.
    std::string accept_error_prefix;
    // The text when the deadline passes first.
    std::string timeout_message;
};

struct LoopbackHandled {
    // Written to the connection before it is closed; a failed write is ignored.
    std::string answer;
    // True ends serving once the answer is written.
    bool finished { false };
};

using LoopbackRequestHandler = std::function<LoopbackHandled(LoopbackHttpRequest const&)>;

// Serves the listeners until a handler call says finished, or fails with the
// time-out message at the deadline, or with the accept error prefix and the
// system's text. A request that cannot be read (too large, cut short by its
// peer, too slow) is closed without an answer and serving goes on. When
// several listeners have connections waiting, they are taken in a random
// order.
[[nodiscard]] Result<void> serve_loopback_http(std::span<LoopbackListener* const> listeners,
    LoopbackServeOptions const& options, Deadline deadline, LoopbackRequestHandler const& handle);

} // namespace dovoz
