/*
 * Exercises the HTTP client against servers on the loopback interface and compares both sides:
 * what the client returned and what the server recorded. Handlers must be registered before the
 * request that needs them, and they run while the test waits inside send or stream. Failures are
 * told apart by error kind, and in many cases by text, whereas an HTTP error status is an ordinary
 * response. Stalling handlers outlast the limits under test, so an early end has to come from the
 * client. The proxy choice and the response helpers are checked without a server.
 */
#include "platform/http_client.h"

#include "support/loopback_server.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace dovoz;
using dovoz::testing::LoopbackServer;
using dovoz::testing::stall;
using namespace std::chrono_literals;

using dovoz::testing::closed_port;

namespace {

// The client is built with this string and the header check compares against it, so it has to
// arrive unaltered.
constexpr char const* user_agent = "VorselDovozDesktop/0.2.0-dev-preview";

// Without an argument the client gets default-constructed proxy settings; the environment test is
// the one that passes its own.
std::shared_ptr<HttpClient> make_client(ProxySettings proxy = {})
{
    auto client = HttpClient::create({ user_agent, proxy });
    EXPECT_TRUE(client.is_ok());
    return client.release_value();
}

// The steady clock keeps the elapsed-time bounds valid even if the system time is changed during a
// test.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The location goes out exactly as given, so a test can send a relative reference, an absolute URL
// or a foreign scheme and leave the resolving to the client.
void redirect(httplib::Response& response, std::string const& location, int status = 302)
{
    response.status = status;
    response.set_header("Location", location);
}


// GET /stall sends "first", then nothing until the server stops.
void serve_first_then_stall(LoopbackServer& server)
{
    server.get("/stall", [&server](auto const&, auto& response) {
        // The lambdas hold the server by reference, so it must outlive the response. The
        // five-second stall is there so that the stream is still open when the client's own stop
        // takes effect.
        response.set_chunked_content_provider("text/plain", [&server](std::size_t, httplib::DataSink& sink) {
            sink.write("first", 5);
            stall(server, 5s);
            sink.done();
            return true;
        });
    });
}

} // namespace

TEST(HttpClient, sends_bodies_and_default_headers_exactly)
{
    LoopbackServer server;
    server.post("/form", [](auto const&, auto& response) { response.set_content("ok", "text/plain"); });
    server.post("/raw", [](auto const&, auto& response) { response.set_content("ok", "text/plain"); });
    ASSERT_TRUE(server.start());
    auto client = make_client();

    auto form = HttpRequest::post(server.url("/form"), HttpBody::form({ { "grant_type", "refresh_token" }, { "token", "a b&c=d" } }));
    form.header("X-Trace", "t-1");
    auto response = client->send(form);
    ASSERT_TRUE(response.is_ok()) << response.error_text();
    EXPECT_EQ(response.value().status, 200);
    EXPECT_EQ(response.value().body, "ok");
    auto sent = server.last_request();
    EXPECT_EQ(sent.method, "POST");
    // The token value contains a space, an ampersand and an equals sign: they become +, %26 and
    // %3D, so the value cannot be mistaken for further pairs. The pairs keep the order in which
    // they were given.
    EXPECT_EQ(sent.body, "grant_type=refresh_token&token=a+b%26c%3Dd");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.header("User-Agent"), user_agent);
    EXPECT_EQ(sent.header("Accept"), "*/*");
    EXPECT_EQ(sent.header("X-Trace"), "t-1");
    // libcurl can add Expect: 100-continue to a POST by itself; no such header may show up here.
    EXPECT_FALSE(sent.has_header("Expect"));

    // Bytes of any kind, NUL and invalid UTF-8 included, arrive unchanged.
    static constexpr char raw[] = "{\"k\":\"caf\xc3\xa9\"}\0\xff";
    // sizeof also counts the literal's closing NUL, so one is taken off. The NUL inside the data
    // survives because the length is passed explicitly.
    std::string bytes(raw, sizeof raw - 1);
    response = client->send(HttpRequest::post(server.url("/raw"), { "application/json", bytes }));
    ASSERT_TRUE(response.is_ok()) << response.error_text();
    sent = server.last_request();
    EXPECT_EQ(sent.body, bytes);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");

    // A record body keeps its declared key order, written compactly.
    OrderedJson record = OrderedJson::object();
    // stream goes in before model, the reverse of alphabetical order, so a JSON object that sorts
    // its keys would produce a different body.
    record["stream"] = true;
    record["model"] = "m";
    response = client->send(HttpRequest::post(server.url("/raw"), HttpBody::json(record)));
    ASSERT_TRUE(response.is_ok()) << response.error_text();
    EXPECT_EQ(server.last_request().body, R"({"stream":true,"model":"m"})");
    EXPECT_EQ(server.last_request().header("Content-Type"), "application/json");

    // No body type given: curl's form default must not leak in.
    response = client->send(HttpRequest::post(server.url("/raw"), { "", "x" }));
    ASSERT_TRUE(response.is_ok());
    EXPECT_FALSE(server.last_request().has_header("Content-Type"));
}

// Linux lists the path of each mapped file in /proc/self/maps, so a loaded shared library appears
// there as a path with /libcurl in it. If the file cannot be read, the loop sees no lines and the
// answer is false.
bool libcurl_is_mapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcurl") != std::string::npos)
            return true;
    return false;
}

// Each test runs in a process of its own, so this one sees libcurl arrive.
TEST(HttpClient, loads_libcurl_with_its_first_request_not_when_it_is_built)
{
    // This has to hold at the start: with the library already mapped, the check after the send
    // would prove nothing, so the test stops here.
    ASSERT_FALSE(libcurl_is_mapped());
    LoopbackServer server;
    server.get("/", [](auto const&, auto& response) { response.set_content("hello", "text/plain"); });
    ASSERT_TRUE(server.start());
    auto client = make_client();
    // Checked between building and sending, which pins the load to the first send rather than to
    // create.
    EXPECT_FALSE(libcurl_is_mapped());
    auto response = client->send(HttpRequest::get(server.url("/")));
    ASSERT_TRUE(response.is_ok()) << response.error_text();
    EXPECT_EQ(response.value().body, "hello");
    EXPECT_TRUE(libcurl_is_mapped());
}

TEST(HttpClient, every_status_is_a_response_with_headers_by_any_case)
{
    LoopbackServer server;
    server.get("/missing", [](auto const& request, auto& response) {
        response.status = 404;
        response.set_header("X-Request-Path", request.path);
        response.set_content("model not found", "text/plain");
    });
    server.get("/boom", [](auto const&, auto& response) {
        response.status = 503;
        response.set_content("", "text/plain");
    });
    ASSERT_TRUE(server.start());
    auto client = make_client();

    auto response = client->send(HttpRequest::get(server.url("/missing?x=1")));
    ASSERT_TRUE(response.is_ok()) << response.error_text();
    EXPECT_EQ(response.value().status, 404);
    // is_ok says that a response arrived, is_success judges its status. A caller that checks only
    // the first would take this 404 for a good answer.
    EXPECT_FALSE(response.value().is_success());
    EXPECT_EQ(response.value().body, "model not found");
    // Both lookups use a spelling the server did not send, lower case here and upper case below.
    // The value has no query because the handler copied only the path.
    EXPECT_EQ(response.value().headers.get("x-request-path"), std::optional<std::string>("/missing"));
    EXPECT_EQ(response.value().headers.get("CONTENT-TYPE"), std::optional<std::string>("text/plain"));
    // The text "model not found" is 15 bytes long, and the server declares that length.
    EXPECT_EQ(response.value().content_length(), std::optional<std::uint64_t>(15));
    EXPECT_EQ(response.value().final_url, server.url("/missing?x=1"));
    EXPECT_EQ(server.last_request().query, "x=1");

    response = client->send(HttpRequest::get(server.url("/boom")));
    // A 503 with an empty body is still a response, not an error.
    ASSERT_TRUE(response.is_ok());
    EXPECT_EQ(response.value().status, 503);
    EXPECT_EQ(http_status_text(response.value().status), "503 Service Unavailable");
}

TEST(HttpClient, refuses_bad_requests_before_sending_anything)
{
    LoopbackServer server;
    server.get("/", [](auto const&, auto& response) { response.set_content("ok", "text/plain"); });
    ASSERT_TRUE(server.start());
    auto client = make_client();

    struct Case {
        HttpRequest request;
        char const* error;
    };
    Case const cases[] = {
        { HttpRequest::get("127.0.0.1:11434"), "invalid URL: relative URL without a base" },
        { HttpRequest::get("ftp://127.0.0.1/"), "URL scheme is not http or https" },
        { HttpRequest::get(server.url()).header("X-Bad", "a\r\nInjected: yes"), "invalid value for HTTP header X-Bad" },
        { HttpRequest::get(server.url()).header("Bad Name", "x"), "invalid HTTP header name" },
    };
    for (auto const& test : cases) {
        // Sending returns an error instead of throwing or asserting, and the text names the bad
        // header but not its value.
        auto response = client->send(test.request);
        ASSERT_TRUE(response.is_error());
        EXPECT_EQ(response.error_kind(), HttpErrorKind::InvalidRequest);
        EXPECT_EQ(response.error_text(), test.error);
    }
    // The two header cases carry the URL of a running server, so a count of zero shows that
    // headers are checked before a request goes out. The line break in X-Bad therefore never gets
    // the chance to start a second header.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, follows_redirects_and_resolves_relative_locations)
{
    LoopbackServer server;
    // Relative to /start this resolves to /next with the query step=2. The following hop, /final,
    // is an absolute path without a query, so step=2 is gone from the final URL.
    server.get("/start", [](auto const&, auto& response) { redirect(response, "next?step=2"); });
    server.get("/next", [](auto const&, auto& response) { redirect(response, "/final", 301); });
    server.get("/final", [](auto const&, auto& response) { response.set_content("landed", "text/plain"); });
    server.get("/loop", [](auto const&, auto& response) { redirect(response, "/loop"); });
    // The scheme rule for first URLs holds for redirect targets too, but is reported as
    // InvalidRedirect instead of InvalidRequest.
    server.get("/bad", [](auto const&, auto& response) { redirect(response, "ftp://127.0.0.1/x"); });
    ASSERT_TRUE(server.start());
    auto client = make_client();

    auto response = client->send(HttpRequest::get(server.url("/start")));
    ASSERT_TRUE(response.is_ok()) << response.error_text();
    EXPECT_EQ(response.value().status, 200);
    EXPECT_EQ(response.value().body, "landed");
    EXPECT_EQ(response.value().final_url, server.url("/final"));
    auto requests = server.requests();
    // Stops the test on a wrong count, since the checks below index into the list.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].path, "/next");
    EXPECT_EQ(requests[1].query, "step=2");

    auto looping = client->send(HttpRequest::get(server.url("/loop")));
    ASSERT_TRUE(looping.is_error());
    EXPECT_EQ(looping.error_kind(), HttpErrorKind::TooManyRedirects);
    EXPECT_EQ(looping.error_text(), "too many redirects (more than 10)");
    // Ten redirects are followed and the eleventh is refused: the first request plus ten more
    // makes 11, on top of the 3 from the chain before.
    EXPECT_EQ(server.request_count(), 3u + 11u);

    auto bad = client->send(HttpRequest::get(server.url("/bad")));
    ASSERT_TRUE(bad.is_error());
    EXPECT_EQ(bad.error_kind(), HttpErrorKind::InvalidRedirect);

    // A redirect check sees each target before it is contacted.
    auto checked = HttpRequest::get(server.url("/start"));
    std::vector<std::string> asked;
    // Returning an error refuses the hop, and its text is appended to "redirect refused: ".
    // Returning an empty result lets the client go on.
    checked.redirect_check = [&asked](Url const& target) -> Result<void> {
        asked.push_back(target.path);
        if (target.path == "/final")
            return Error("not there");
        return {};
    };
    auto before = server.request_count();
    auto refused = client->send(checked);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error_kind(), HttpErrorKind::InvalidRedirect);
    EXPECT_EQ(refused.error_text(), "redirect refused: not there");
    EXPECT_EQ(asked, (std::vector<std::string> { "/next", "/final" }));
    // The check was asked about two targets, but only /start and /next were contacted; /final was
    // refused before a request for it was made.
    EXPECT_EQ(server.request_count(), before + 2);

    auto never = HttpRequest::get(server.url("/start"));
    // With this policy the 302 itself is the result: no error, the Location header unresolved, and
    // the final URL equal to the one requested.
    never.redirects = RedirectPolicy::Never;
    response = client->send(never);
    ASSERT_TRUE(response.is_ok());
    EXPECT_EQ(response.value().status, 302);
    EXPECT_EQ(response.value().headers.get("location"), std::optional<std::string>("next?step=2"));
    EXPECT_EQ(response.value().final_url, server.url("/start"));
}

TEST(HttpClient, drops_sensitive_headers_once_a_redirect_leaves_the_first_origin)
{
    LoopbackServer first;
    LoopbackServer other;
    // Both servers run before their handlers exist, which works because the first request is sent
    // only after the last handler is in place.
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(other.start());
    auto ok = [](auto const&, auto& response) { response.set_content("ok", "text/plain"); };
    first.get("/same", [](auto const&, auto& response) { redirect(response, "/landing"); });
    first.get("/away", [&other](auto const&, auto& response) { redirect(response, other.url("/bounce")); });
    first.get("/landing", ok);
    other.get("/bounce", [&first](auto const&, auto& response) { redirect(response, first.url("/landing"), 307); });
    auto client = make_client();

    auto request = HttpRequest::get(first.url("/same"));
    // The bearer token and the sensitive header are the ones to be dropped later; X-Trace is a
    // plain header that serves as the control.
    request.bearer_token("secret-token-1").sensitive_header("x-api-key", "key-2").header("X-Trace", "t");
    auto response = client->send(request);
    ASSERT_TRUE(response.is_ok()) << response.error_text();
    // Here both hops stay on one origin, so the credentials must survive the redirect. This rules
    // out a client that simply drops them at every hop.
    auto landed = first.last_request();
    EXPECT_EQ(landed.path, "/landing");
    EXPECT_EQ(landed.header("Authorization"), "Bearer secret-token-1");
    EXPECT_EQ(landed.header("x-api-key"), "key-2");

    // A different port is a different origin; coming back does not restore them.
    request.url = first.url("/away");
    response = client->send(request);
    ASSERT_TRUE(response.is_ok()) << response.error_text();
    auto bounced = other.last_request();
    EXPECT_FALSE(bounced.has_header("Authorization"));
    EXPECT_FALSE(bounced.has_header("x-api-key"));
    // The plain header still arrives, so only the sensitive ones are removed and not the whole
    // set.
    EXPECT_EQ(bounced.header("X-Trace"), "t");
    // The path is /away on the first server, /bounce on the other, then /landing on the first
    // again, so its last request is the return hop.
    landed = first.last_request();
    EXPECT_EQ(landed.path, "/landing");
    EXPECT_FALSE(landed.has_header("Authorization"));
    EXPECT_FALSE(landed.has_header("x-api-key"));
}

TEST(HttpClient, rewrites_post_to_get_on_303_and_keeps_it_on_307)
{
    LoopbackServer server;
    server.post("/see-other", [](auto const&, auto& response) { redirect(response, "/result", 303); });
    server.post("/temporary", [](auto const&, auto& response) { redirect(response, "/result", 307); });
    // The target answers GET and POST with different bodies, so the response alone already tells
    // which method was used for the second request.
    server.get("/result", [](auto const&, auto& response) { response.set_content("got", "text/plain"); });
    server.post("/result", [](auto const&, auto& response) { response.set_content("posted", "text/plain"); });
    ASSERT_TRUE(server.start());
    auto client = make_client();

    auto response = client->send(HttpRequest::post(server.url("/see-other"), { "text/plain", "payload" }));
    ASSERT_TRUE(response.is_ok()) << response.error_text();
    EXPECT_EQ(response.value().body, "got");
    auto followed = server.last_request();
    EXPECT_EQ(followed.method, "GET");
    EXPECT_EQ(followed.body, "");
    // The type described the body, so it has to go when the body goes; a GET that still declared
    // text/plain would describe nothing.
    EXPECT_FALSE(followed.has_header("Content-Type"));

    response = client->send(HttpRequest::post(server.url("/temporary"), { "text/plain", "payload" }));
    ASSERT_TRUE(response.is_ok()) << response.error_text();
    EXPECT_EQ(response.value().body, "posted");
    // A 307 repeats the request as it was, so the client must still have the body at hand after
    // sending it once.
    followed = server.last_request();
    EXPECT_EQ(followed.method, "POST");
    EXPECT_EQ(followed.body, "payload");
    EXPECT_EQ(followed.header("Content-Type"), "text/plain");
}

TEST(HttpClient, time_outs_and_connect_failures_have_their_own_kinds)
{
    LoopbackServer server;
    server.get("/slow-head", [&server](auto const&, auto& response) {
        // The stalls of three seconds are longer than the limits set below, and the bounds on
        // elapsed time stay under three seconds. A pass therefore means that the client gave up,
        // not that the server finished.
        stall(server, 3s);
        response.set_content("late", "text/plain");
    });
    server.get("/trickle", [&server](auto const&, auto& response) {
        response.set_chunked_content_provider("text/plain", [&server](std::size_t, httplib::DataSink& sink) {
            sink.write("x", 1);
            stall(server, 3s);
            sink.done();
            return true;
        });
    });
    ASSERT_TRUE(server.start());
    auto client = make_client();

    auto started = std::chrono::steady_clock::now();
    auto request = HttpRequest::get(server.url("/slow-head"));
    request.timeout = 150ms;
    auto response = client->send(request);
    ASSERT_TRUE(response.is_error());
    EXPECT_EQ(response.error_kind(), HttpErrorKind::Timeout);
    EXPECT_TRUE(response.error_text().starts_with("error sending request: ")) << response.error_text();
    EXPECT_LT(seconds_since(started), 1.5);

    // The time-out covers the body too.
    started = std::chrono::steady_clock::now();
    request = HttpRequest::get(server.url("/trickle"));
    request.timeout = 200ms;
    response = client->send(request);
    ASSERT_TRUE(response.is_error());
    EXPECT_EQ(response.error_kind(), HttpErrorKind::Timeout);
    // The kind is the same as before but the prefix differs, because here the head had arrived and
    // the time ran out while the body was being read.
    EXPECT_TRUE(response.error_text().starts_with("error reading response body: ")) << response.error_text();
    EXPECT_LT(seconds_since(started), 1.5);

    started = std::chrono::steady_clock::now();
    // The request is built anew, which also discards the 200 ms time-out; otherwise that would
    // fire before the speed limit could.
    request = HttpRequest::get(server.url("/trickle"));
    // One byte arrives and then silence, so the rate stays under 100 for the whole second. The
    // result is reported as Timeout although no overall time-out is set.
    request.low_speed_limit = LowSpeedLimit { 100, 1s };
    response = client->send(request);
    ASSERT_TRUE(response.is_error());
    EXPECT_EQ(response.error_kind(), HttpErrorKind::Timeout);
    EXPECT_LT(seconds_since(started), 2.8);

    started = std::chrono::steady_clock::now();
    // Nothing listens on this port, so the connection is refused at once. The text begins like
    // that of a time-out before the head, so only the kind tells the two apart.
    response = client->send(HttpRequest::get("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
    ASSERT_TRUE(response.is_error());
    EXPECT_EQ(response.error_kind(), HttpErrorKind::Connect);
    EXPECT_TRUE(response.error_text().starts_with("error sending request: ")) << response.error_text();
    EXPECT_LT(seconds_since(started), 1.0);
}

TEST(HttpClient, caps_accumulated_body_bytes)
{
    LoopbackServer server;
    server.get("/declared", [](auto const&, auto& response) { response.set_content(std::string(1000, 'a'), "text/plain"); });
    server.get("/chunked", [](auto const&, auto& response) {
        // This route declares no length: ten writes of 64 bytes give 640, and the cap of 100 is
        // crossed by the second one. The limit must therefore be enforced while reading, not only
        // by looking at Content-Length.
        response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 10; ++i)
                sink.write(std::string(64, 'b').data(), 64);
            sink.done();
            return true;
        });
    });
    ASSERT_TRUE(server.start());
    auto client = make_client();

    for (auto const* path : { "/declared", "/chunked" }) {
        auto request = HttpRequest::get(server.url(path));
        request.max_body_bytes = 100;
        auto response = client->send(request);
        ASSERT_TRUE(response.is_error()) << path;
        EXPECT_EQ(response.error_kind(), HttpErrorKind::TooLarge);
        EXPECT_EQ(response.error_text(), "response body exceeds 100 bytes");
    }

    auto request = HttpRequest::get(server.url("/declared"));
    // The cap is inclusive: a body of exactly 1000 bytes passes a limit of 1000.
    request.max_body_bytes = 1000;
    auto response = client->send(request);
    ASSERT_TRUE(response.is_ok());
    EXPECT_EQ(response.value().body.size(), 1000u);
}

TEST(HttpClient, streams_chunks_that_reassemble_exactly)
{
    // The split points fall inside a two-byte and a four-byte character.
    std::vector<std::string> const pieces = {
        "{\"a\":\"caf\xc3",
        "\xa9\"}\n{\"b\":\"\xf0\x9f",
        "\xa6\x80\"}\r\n",
        "tail",
    };
    std::string whole;
    for (auto const& piece : pieces)
        whole += piece;

    LoopbackServer server;
    // Turns off the merging of small writes. Together with the pause after each piece, this makes
    // it likely that the client sees several chunks.
    server.server().set_tcp_nodelay(true);
    server.get("/moved", [](auto const&, auto& response) {
        redirect(response, "/stream");
        // Were this body passed on, its text would end up in the joined chunks and the comparison
        // at the end would fail.
        response.set_content("the redirect's own body", "text/plain");
    });
    server.get("/stream", [&pieces](auto const&, auto& response) {
        // A status other than the usual 200 shows that the head callback and the returned response
        // both report the final answer.
        response.status = 201;
        response.set_chunked_content_provider("application/x-ndjson", [&pieces](std::size_t, httplib::DataSink& sink) {
            for (auto const& piece : pieces) {
                sink.write(piece.data(), piece.size());
                std::this_thread::sleep_for(20ms);
            }
            sink.done();
            return true;
        });
    });
    ASSERT_TRUE(server.start());
    auto client = make_client();

    std::vector<std::string> chunks;
    std::vector<std::string> events;
    // Through a redirect: only the final response reaches the callbacks.
    auto response = client->stream(
        HttpRequest::get(server.url("/moved")),
        [&](std::string_view chunk) {
            events.push_back("chunk");
            // Copied into a string because a view owns no bytes, and the chunks are compared only
            // after the stream has ended.
            chunks.emplace_back(chunk);
            return true;
        },
        [&](HttpResponseHead const& head) {
            events.push_back("head " + std::to_string(head.status));
            EXPECT_EQ(head.headers.get("content-type"), std::optional<std::string>("application/x-ndjson"));
            EXPECT_EQ(head.final_url, server.url("/stream"));
            return true;
        });
    ASSERT_TRUE(response.is_ok()) << response.error_text();
    EXPECT_EQ(response.value().status, 201);
    // Streamed bytes go to the callback alone; the returned response carries the status with an
    // empty body.
    EXPECT_EQ(response.value().body, "");
    // Guards the call to front below, which is undefined on an empty vector.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), "head 201");
    EXPECT_EQ(std::count(events.begin(), events.end(), "head 201"), 1);
    // The number of chunks is not fixed, since TCP may merge or split the pieces. Only the joined
    // bytes are compared exactly, and a character may be cut in two between calls.
    EXPECT_GE(chunks.size(), 2u);
    std::string joined;
    for (auto const& chunk : chunks)
        joined += chunk;
    EXPECT_EQ(joined, whole);
}

TEST(HttpClient, callbacks_stop_a_stream_distinguishably)
{
    LoopbackServer server;
    server.get("/many", [](auto const&, auto& response) {
        response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 50; ++i) {
                // A write fails once the client has hung up, and the handler then ends without
                // going through all fifty rounds.
                if (!sink.write("0123456789", 10))
                    return false;
                std::this_thread::sleep_for(2ms);
            }
            sink.done();
            return true;
        });
    });
    server.get("/error", [](auto const&, auto& response) {
        response.status = 500;
        response.set_content("failure details", "text/plain");
    });
    server.get("/empty", [](auto const&, auto& response) { response.status = 204; });
    ASSERT_TRUE(server.start());
    auto client = make_client();

    int chunk_calls = 0;
    auto response = client->stream(HttpRequest::get(server.url("/many")), [&](std::string_view) {
        ++chunk_calls;
        return false;
    });
    ASSERT_TRUE(response.is_error());
    EXPECT_EQ(response.error_kind(), HttpErrorKind::AbortedByCallback);
    // The callback returned false on its first call and must not be called again, even if more
    // data is already waiting.
    EXPECT_EQ(chunk_calls, 1);

    chunk_calls = 0;
    response = client->stream(
        HttpRequest::get(server.url("/error")),
        [&](std::string_view) {
            ++chunk_calls;
            return true;
        },
        [](HttpResponseHead const& head) { return head.is_success(); });
    ASSERT_TRUE(response.is_error());
    EXPECT_EQ(response.error_kind(), HttpErrorKind::AbortedByCallback);
    // The head callback turned down the 500, so the stream ended before a byte of its body was
    // handed over. The error kind is the same as for a stop from the chunk callback.
    EXPECT_EQ(chunk_calls, 0);

    // A body-less answer still reaches the head callback.
    int heads = 0;
    response = client->stream(
        HttpRequest::get(server.url("/empty")), [](std::string_view) { return true; },
        [&](HttpResponseHead const& head) {
            ++heads;
            EXPECT_EQ(head.status, 204);
            return true;
        });
    ASSERT_TRUE(response.is_ok()) << response.error_text();
    EXPECT_EQ(heads, 1);
}

TEST(HttpClient, cancel_flag_stops_a_stalled_stream)
{
    LoopbackServer server;
    serve_first_then_stall(server);
    ASSERT_TRUE(server.start());
    auto client = make_client();

    // Both flags are shared between the test thread and the canceller thread, so they are atomic.
    std::atomic<bool> cancel { false };
    std::atomic<bool> got_first { false };
    std::thread canceller([&] {
        // The deadline lets the thread finish even if the first chunk never arrives; otherwise the
        // join below could hang.
        auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!got_first && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        // Leaves the client time to return to waiting, so that the flag has to be noticed while no
        // data is coming in.
        std::this_thread::sleep_for(100ms);
        cancel = true;
    });
    auto request = HttpRequest::get(server.url("/stall"));
    // The request keeps only a pointer, so the flag must outlive its use. It is never cleared, and
    // the second send below relies on finding it set.
    request.cancel = &cancel;
    auto started = std::chrono::steady_clock::now();
    auto response = client->stream(request, [&](std::string_view chunk) {
        EXPECT_EQ(chunk, "first");
        got_first = true;
        return true;
    });
    // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
    // that is still joinable ends the whole program.
    canceller.join();
    ASSERT_TRUE(response.is_error());
    EXPECT_EQ(response.error_kind(), HttpErrorKind::Cancelled);
    EXPECT_EQ(response.error_text(), "request cancelled");
    EXPECT_TRUE(got_first);
    EXPECT_LT(seconds_since(started), 1.5);

    // A flag already set sends nothing.
    auto before = server.request_count();
    response = client->send(request);
    ASSERT_TRUE(response.is_error());
    EXPECT_EQ(response.error_kind(), HttpErrorKind::Cancelled);
    EXPECT_EQ(server.request_count(), before);
}

TEST(HttpClient, wait_callback_runs_while_a_stream_stalls_and_can_stop_it)
{
    LoopbackServer server;
    serve_first_then_stall(server);
    ASSERT_TRUE(server.start());
    auto client = make_client();

    // The callback gets control without any data arriving; blocking in it
    // holds the stream, and false ends it as the caller's own stop.
    bool got_first = false;
    int waits_after_first = 0;
    auto response = client->stream(
        HttpRequest::get(server.url("/stall")),
        [&](std::string_view chunk) {
            EXPECT_EQ(chunk, "first");
            got_first = true;
            return true;
        },
        {},
        [&] {
            // Waits before the first chunk are not counted, as their number depends on connecting.
            // After it the callback answers true, true and then false, so the third wait ends the
            // stream.
            if (got_first && ++waits_after_first == 3) {
                std::this_thread::sleep_for(100ms);
                return false;
            }
            return true;
        });
    ASSERT_TRUE(response.is_error());
    EXPECT_EQ(response.error_kind(), HttpErrorKind::AbortedByCallback);
    // Still three after the return: once it has answered false, the callback is not run again.
    EXPECT_EQ(waits_after_first, 3);
}

TEST(HttpClient, error_texts_never_carry_secrets_or_the_query)
{
    LoopbackServer server;
    server.get("/echo", [&server](auto const& request, auto& response) {
        // A peer that echoes the credentials back, then stalls.
        response.set_header("X-Echo", request.get_header_value("Authorization"));
        response.set_chunked_content_provider("text/plain", [&server](std::size_t, httplib::DataSink& sink) {
            sink.write("partial", 7);
            stall(server, 3s);
            sink.done();
            return true;
        });
    });
    ASSERT_TRUE(server.start());
    auto client = make_client();

    std::string const secret = "sk-live-0123456789abcdef";
    std::string const query_key = "AIzaQueryKey987";
    // Covers two ways to fail: a time-out after the peer has echoed the credentials, and a refused
    // connection with no response at all. Both URLs carry the key in their query.
    for (auto const& url : { server.url("/echo?key=" + query_key),
             "http://127.0.0.1:" + std::to_string(closed_port()) + "/echo?key=" + query_key }) {
        auto request = HttpRequest::get(url);
        // The second value starts with the first, so one search for the secret finds either of
        // them in an error text.
        request.bearer_token(secret).sensitive_header("x-goog-api-key", secret + "-g");
        request.timeout = 200ms;
        auto response = client->send(request);
        ASSERT_TRUE(response.is_error());
        EXPECT_EQ(response.error_text().find(secret), std::string::npos) << response.error_text();
        EXPECT_EQ(response.error_text().find(query_key), std::string::npos) << response.error_text();
    }
    // Proves that the credentials really were sent; without that, their absence from the texts
    // would mean little. The second URL never reaches this server, so its last request is the
    // first one.
    EXPECT_EQ(server.last_request().header("Authorization"), "Bearer " + secret);
}

TEST(HttpClient, proxy_settings_choose_by_scheme_and_honour_no_proxy)
{
    ProxySettings settings;
    settings.http_proxy = "http://proxy.local:3128";
    settings.https_proxy = "http://secure-proxy.local:3129";
    settings.no_proxy = " localhost, .internal.example ,10.0.0.0/8, ::1, example.org:8080";

    struct Case {
        char const* url;
        char const* expected; // empty: direct
    };
    // The name 127.example only looks like a loopback address and still goes through the proxy, so
    // comparing the prefix "127." would not be enough.
    Case const cases[] = {
        { "http://api.example.com/", "http://proxy.local:3128" },
        { "https://api.example.com/", "http://secure-proxy.local:3129" },
        { "http://localhost:11434/", "" },
        { "http://LOCALHOST/", "" },
        { "http://a.internal.example/", "" },
        { "http://internal.example/", "" },
        { "http://notinternal.example/", "http://proxy.local:3128" },
        { "http://10.1.2.3/", "" },
        { "http://11.1.2.3/", "http://proxy.local:3128" },
        { "http://[::1]:8080/", "" },
        { "http://example.org/", "" },
        // Loopback is always direct, whatever NO_PROXY says.
        { "http://127.0.0.1/", "" },
        { "http://127.8.9.10:8080/", "" },
        { "http://ipc.localhost/", "" },
        { "http://127.example/", "http://proxy.local:3128" },
    };
    for (auto const& test : cases) {
        auto url = parse_url(test.url).value();
        // No proxy comes back as an empty optional, which is turned into the empty text that the
        // table uses for direct.
        EXPECT_EQ(settings.proxy_for(url).value_or(""), test.expected) << test.url;
    }

    ProxySettings fallback;
    // With neither scheme's own proxy set, all_proxy is used, and its socks5h scheme is handed on
    // unchanged.
    fallback.all_proxy = "socks5h://127.0.0.1:1080";
    EXPECT_EQ(fallback.proxy_for(parse_url("https://x.example/").value()), std::optional<std::string>("socks5h://127.0.0.1:1080"));
    // A lone star turns the proxy off for every host.
    fallback.no_proxy = "*";
    EXPECT_EQ(fallback.proxy_for(parse_url("https://x.example/").value()), std::nullopt);
}

TEST(HttpClient, upper_case_http_proxy_from_the_environment_is_used_but_never_for_loopback)
{
    LoopbackServer proxy;
    // The pattern matches whatever target arrives, including the full URL that a proxy is sent.
    proxy.get(".*", [](auto const&, auto& response) { response.set_content("via proxy", "text/plain"); });
    LoopbackServer target;
    target.get("/direct", [](auto const&, auto& response) { response.set_content("direct", "text/plain"); });
    ASSERT_TRUE(proxy.start());
    ASSERT_TRUE(target.start());

    dovoz::testing::ScopedEnv env;
    // Clears the other variables that could decide for an http URL, so that HTTP_PROXY alone is
    // left to be found.
    for (auto const* name : { "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY" })
        env.unset(name);
    env.set("HTTP_PROXY", proxy.url(""));
    // The settings are read from the environment here, so the variables have to be in place before
    // this line.
    auto client = make_client(ProxySettings::from_environment());
    {
        // A name the proxy resolves; this machine would not.
        auto remote = "http://mirror.dovoz-test.invalid:" + std::to_string(target.port()) + "/direct?q=1";
        auto response = client->send(HttpRequest::get(remote));
        ASSERT_TRUE(response.is_ok()) << response.error_text();
        EXPECT_EQ(response.value().body, "via proxy");
        // A proxy for plain HTTP receives the whole URL in the request line instead of just the
        // path, so this also shows that the client knew it was talking to a proxy.
        EXPECT_EQ(proxy.last_request().target, remote);
        EXPECT_EQ(target.request_count(), 0u);
    }
    {
        auto response = client->send(HttpRequest::get(target.url("/direct")));
        ASSERT_TRUE(response.is_ok()) << response.error_text();
        EXPECT_EQ(response.value().body, "direct");
        EXPECT_EQ(target.request_count(), 1u);
        // Still one, from the request before: the same client went round the proxy for the
        // loopback address.
        EXPECT_EQ(proxy.request_count(), 1u);
    }
}

TEST(HttpClient, serves_concurrent_requests_from_one_client)
{
    LoopbackServer server;
    // Echoes the number from the path, which lets each caller recognise its own answer.
    server.get("/n/(\\d+)", [](auto const& request, auto& response) {
        response.set_content(request.matches[1].str(), "text/plain");
    });
    ASSERT_TRUE(server.start());
    auto client = make_client();

    std::vector<std::thread> threads;
    std::atomic<int> correct { 0 };
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference and stays alive until the threads are joined.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // Each number occurs once: thread 3 asks for 300 to 304, for example. A response
                // handed to the wrong request would therefore fail the comparison.
                auto n = std::to_string(t * 100 + i);
                auto response = client->send(HttpRequest::get(server.url("/n/" + n)));
                if (response.is_ok() && response.value().body == n)
                    ++correct;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Eight threads with five requests each make 40, so a single failed or mixed-up response
    // shows.
    EXPECT_EQ(correct.load(), 40);
}

TEST(HttpClient, response_helpers_decode_text_and_status_phrases)
{
    HttpResponse response;
    // The byte ff can never occur in UTF-8, and e2 82 is a three-byte character cut short. Each
    // becomes one replacement character, ef bf bd, so the two cut-off bytes give one mark and not
    // two.
    response.body = "ok \xc3\xa9 \xff \xe2\x82 end";
    EXPECT_EQ(response.text(), "ok \xc3\xa9 \xef\xbf\xbd \xef\xbf\xbd end");

    EXPECT_EQ(http_status_text(404), "404 Not Found");
    EXPECT_EQ(http_status_text(200), "200 OK");
    EXPECT_EQ(http_status_text(416), "416 Range Not Satisfiable");
    // A status without a known phrase yields the bare number, with no trailing blank.
    EXPECT_EQ(http_status_text(599), "599");

    // A number followed by other text is not read as 12: the whole value counts as no length.
    response.headers.add("Content-Length", "12x");
    EXPECT_EQ(response.content_length(), std::nullopt);
}
