/*
 * Tests the small HTTP server at three levels. The request reader is fed text pieces directly,
 * with no socket. The server then runs on a thread of its own while the test plays its clients
 * over raw connections, and a last test binds two listeners to one port. A server test binds port
 * 0, reads back the port the system chose, starts Serving, and ends either with a request for
 * "/stop" or by letting the deadline pass. Only after finish() has joined the thread is the
 * server's result read.
 */
#include "platform/loopback_http_server.h"

#include "support/raw_connection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

// One scripted conversation: the pieces arrive in order, and the outcome is either a request or
// nothing.
struct ReadCase {
    std::string name;
    std::vector<std::string> pieces;
    // Matters only if the reader still wants more after the last piece.
    bool peer_closes { false };
    HttpRequestLimits limits {};
    // Nothing: the request fails.
    std::optional<LoopbackHttpRequest> expected;
};

// Feeds pieces until the reader has decided, and leaves the rest unfed. Any end but Complete gives
// nothing, be it a refusal or a request still unfinished.
std::optional<LoopbackHttpRequest> read_pieces(ReadCase const& test)
{
    HttpRequestReader reader(test.limits);
    auto progress = HttpRequestReader::Progress::NeedMore;
    for (auto const& piece : test.pieces) {
        progress = reader.add(piece);
        if (progress != HttpRequestReader::Progress::NeedMore)
            break;
    }
    if (progress == HttpRequestReader::Progress::NeedMore && test.peer_closes)
        progress = reader.peer_closed();
    if (progress != HttpRequestReader::Progress::Complete)
        return std::nullopt;
    // Reached only in the Complete state, so a half-read request is never taken.
    return reader.take();
}

LoopbackHttpRequest request(std::string method, std::string path, std::string body = "")
{
    return { std::move(method), std::move(path), std::move(body) };
}

// Argument-dependent lookup from inside gtest's templates does not find an operator in this
// unnamed namespace, so the test compares inside EXPECT_TRUE instead of using EXPECT_EQ.
bool operator==(LoopbackHttpRequest const& a, LoopbackHttpRequest const& b)
{
    return a.method == b.method && a.path == b.path && a.body == b.body;
}

// Listeners are bound to port 0, so the number clients need is known only after the bind.
std::uint16_t port_of(LoopbackListener const& listener) { return listener.local_port().value(); }

Deadline in(std::chrono::milliseconds span) { return std::chrono::steady_clock::now() + span; }

// Answers every request with its own path, and stops at "/stop".
LoopbackHandled echo_path(LoopbackHttpRequest const& request)
{
    // The second value tells the server whether to stop once this request is handled.
    return { http_answer("200 OK", "text/plain", request.method + " " + request.path), request.path == "/stop" };
}

// serve_loopback_http with echo_path on a thread of its own, while the test
// plays the clients.
class Serving {
public:
    // The time allowed runs from construction. The listeners are held by pointer and must outlive
    // this object, so tests declare them first.
    Serving(std::vector<LoopbackListener*> listeners, LoopbackServeOptions options, std::chrono::milliseconds within)
        : m_listeners(std::move(listeners))
        , m_options(std::move(options))
        , m_deadline(in(within))
        , m_thread([this] { m_result = serve_loopback_http(m_listeners, m_options, m_deadline, echo_path); })
    {
    }
    // A failed ASSERT leaves the test before finish(). Destroying a joinable thread would end the
    // whole program, so it is joined here, which can take until the serving deadline.
    ~Serving()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    // The join comes first: it orders the thread's write to m_result before this read. Call it
    // once only, since a second join throws.
    Result<void> finish()
    {
        m_thread.join();
        return m_result;
    }

private:
    std::vector<LoopbackListener*> m_listeners;
    LoopbackServeOptions m_options;
    Deadline m_deadline;
    // Holds a value before the thread starts, and is replaced when serving returns.
    Result<void> m_result = Error("still serving");
    // Must stay the last member. Members are built in the order of declaration, and the thread
    // uses all the others as soon as it starts.
    std::thread m_thread;
};

LoopbackServeOptions options_with(std::string timeout_message)
{
    LoopbackServeOptions options;
    options.timeout_message = std::move(timeout_message);
    return options;
}

} // namespace

TEST(HttpRequestReader, reads_requests_however_they_arrive_and_refuses_what_breaks_its_limits)
{
    // The fixed parts take 23 bytes: 16 for the request line with its line end, 3 for "X: " and 4
    // for the closing line ends.
    std::string const big_head = "GET / HTTP/1.1\r\nX: " + std::string(8192 - 23, 'a') + "\r\n\r\n";
    ASSERT_EQ(big_head.size(), 8192u);
    // Columns are name, pieces, whether the peer closes, limits for head and body, and the
    // expected request. In the body sent in pieces, "ab", "c" and the "de" of "defg" make up the 5
    // bytes announced. Among the repeated lengths, "many" is no number and is passed over, so 3
    // counts and the later 1 does not. The huge length exceeds what 64 bits hold, yet is cut to
    // the limit of 4 instead of failing.
    std::vector<ReadCase> const cases {
        { "a request line split across pieces", { "GE", "T /auth/cal", "lback?code=c&state=s HT", "TP/1.1\r\n\r", "\n" },
            false, {}, request("GET", "/auth/callback?code=c&state=s") },
        { "a lower-case method", { "post /x HTTP/1.1\r\n\r\n" }, false, {}, request("POST", "/x") },
        { "an empty request line", { "\r\n\r\n" }, false, {}, request("GET", "/") },
        { "a method alone", { "OPTIONS\r\n\r\n" }, false, {}, request("OPTIONS", "/") },
        { "a body in pieces, beyond it ignored",
            { "POST /c HTTP/1.1\r\ncontent-LENGTH :  5 \r\n\r\nab", "c", "defg" }, false, {},
            request("POST", "/c", "abcde") },
        { "the first readable Content-Length counts",
            { "POST /c HTTP/1.1\r\nContent-Length: many\r\nX-Note: a:b\r\nContent-Length: 3\r\nContent-Length: 1\r\n\r\n"
              "xyz" },
            false, {}, request("POST", "/c", "xyz") },
        { "no Content-Length reads no body", { "POST /c HTTP/1.1\r\n\r\nignored" }, false, {}, request("POST", "/c") },
        { "a body cut short by its peer keeps what came", { "POST /c HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc" },
            true, {}, request("POST", "/c", "abc") },
        { "a huge Content-Length is cut to the body limit",
            { "POST /c HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n0123456789" }, false, { 1024, 4 },
            request("POST", "/c", "0123") },
        { "a head of exactly the limit", { big_head }, false, { 8192, 0 }, request("GET", "/") },
        { "a head one byte over the limit", { big_head.substr(0, 20) + "a" + big_head.substr(20) }, false,
            { 8192, 0 }, std::nullopt },
        { "a head that never ends", { std::string(5000, 'a'), std::string(5000, 'b') }, false, { 8192, 0 },
            std::nullopt },
        { "a peer closing inside the head", { "GET /auth/callback?code=c HTTP/1.1\r\n" }, true, {}, std::nullopt },
    };
    for (auto const& test : cases) {
        auto read = read_pieces(test);
        // Once both sides agree on having a value, the expected request can be dereferenced
        // whenever one was read.
        ASSERT_EQ(read.has_value(), test.expected.has_value()) << test.name;
        if (read) {
            EXPECT_TRUE(*read == *test.expected)
                << test.name << ": " << read->method << " " << read->path << " [" << read->body << "]";
        }
    }
}

TEST(LoopbackHttpServer, an_idle_or_slow_connection_does_not_hold_up_the_request_behind_it)
{
    auto listener = LoopbackListener::bind(LoopbackAddress::IPv4, 0).release_value();
    auto port = port_of(listener);
    Serving serving({ &listener }, options_with("timed out"), std::chrono::seconds(10));

    auto idle = RawConnection::open(port);
    auto slow = RawConnection::open(port);
    ASSERT_TRUE(idle && slow);
    // Only part of a request line, so the server has to keep this connection open and wait for the
    // rest.
    ASSERT_TRUE(slow->send("GET /sl"));
    auto started = std::chrono::steady_clock::now();
    auto first = RawConnection::open(port);
    ASSERT_TRUE(first->send(raw_get("/first")));
    // Content-Length is 10 because "GET /first" has ten characters. The client reads until the
    // server closes, as the Connection header announces.
    EXPECT_EQ(first->read_until_closed(),
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\nConnection: close\r\n\r\nGET /first");
    // Far below the 10 seconds of serving time, so an answer that had to wait for the idle or slow
    // connection would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // The slow one is still being read, and finishes.
    ASSERT_TRUE(slow->send("ow HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(slow->read_until_closed().ends_with("GET /slow"));
    auto last = RawConnection::open(port);
    ASSERT_TRUE(last->send(raw_get("/stop")));
    EXPECT_TRUE(last->read_until_closed().ends_with("GET /stop"));
    // Joining first makes sure serving is over before the idle connection is examined.
    EXPECT_TRUE(serving.finish().is_ok());
    // Serving has ended; the idle connection was closed with it.
    EXPECT_TRUE(idle->closed_by_peer(std::chrono::seconds(1)));
}

TEST(LoopbackHttpServer, a_connection_past_its_deadline_or_limit_is_closed_unanswered_and_serving_goes_on)
{
    auto listener = LoopbackListener::bind(LoopbackAddress::IPv4, 0).release_value();
    auto port = port_of(listener);
    auto options = options_with("timed out");
    // The head may take 1024 bytes, and no body is kept.
    options.limits = { 1024, 0 };
    options.connection_timeout = std::chrono::milliseconds(300);
    Serving serving({ &listener }, options, std::chrono::seconds(10));

    auto silent = RawConnection::open(port);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent->closed_by_peer(std::chrono::seconds(3)));
    // The lower bound is 50 ms under the timeout, because this clock starts after the connection
    // was opened and the server may have begun counting earlier.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    auto oversized = RawConnection::open(port);
    // The path alone is 2000 bytes, past the head limit of 1024, so the connection closes without
    // a single byte of answer.
    ASSERT_TRUE(oversized->send("GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(oversized->read_until_closed(), "");

    auto last = RawConnection::open(port);
    ASSERT_TRUE(last->send(raw_get("/stop")));
    EXPECT_TRUE(last->read_until_closed().ends_with("GET /stop"));
    EXPECT_TRUE(serving.finish().is_ok());
}

TEST(LoopbackHttpServer, serves_every_listener_and_ends_with_the_time_out_message)
{
    auto ipv4 = LoopbackListener::bind(LoopbackAddress::IPv4, 0).release_value();
    // Takes the port number IPv4 was given, so that one number reaches both listeners and only the
    // address family differs.
    auto ipv6 = LoopbackListener::bind(LoopbackAddress::IPv6, port_of(ipv4));
    if (ipv6.is_error())
        GTEST_SKIP() << "no IPv6 loopback: " << ipv6.error_text();
    auto port = port_of(ipv4);
    // No client asks for "/stop", so serving can end only at this deadline. Both exchanges below
    // have to fit into the 1.5 seconds.
    Serving serving({ &ipv4, &ipv6.value() }, options_with("Timed out waiting"), std::chrono::milliseconds(1500));
    for (bool over_ipv6 : { true, false }) {
        auto connection = RawConnection::open(port, over_ipv6);
        ASSERT_TRUE(connection) << over_ipv6;
        ASSERT_TRUE(connection->send(raw_get("/hello")));
        EXPECT_TRUE(connection->read_until_closed().ends_with("GET /hello")) << over_ipv6;
    }
    EXPECT_EQ(serving.finish().error_text(), "Timed out waiting");
}

TEST(LoopbackListener, reports_an_address_in_use_by_its_error_number)
{
    auto first = LoopbackListener::bind(LoopbackAddress::IPv4, 0).release_value();
    // The first listener is still alive here and holds the port.
    auto second = LoopbackListener::bind(LoopbackAddress::IPv4, port_of(first));
    ASSERT_TRUE(second.is_error());
    EXPECT_EQ(second.error().code, EADDRINUSE);
    EXPECT_EQ(second.error_text(), "Address already in use");
}
