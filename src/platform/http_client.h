#pragma once
// The app's one HTTP client, over libcurl. Every request is checked with the
// URL parser first and curl is handed the parser's serialisation, so the check
// and the request always agree on the host. Redirects are followed here, hop
// by hop, so that sensitive headers never reach another origin. Every status,
// 4xx and 5xx included, is a response; only a request that could not be
// completed is an error, and its text never carries a sensitive header value
// or the URL's query. There is no client-wide time-out: each request sets its
// own. Thread-safe: one client serves any number of concurrent requests; the
// callbacks of a request run on the thread that called send or stream.

#include "platform/json.h"
#include "platform/result.h"
#include "platform/url.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovoz {

// What went wrong, so callers can word their own messages.
enum class HttpErrorKind {
    InvalidRequest,    // bad URL, scheme, method or header; nothing was sent
    Connect,           // name resolution or TCP connection failed
    Timeout,           // a time-out or the low-speed limit ended the request
    Tls,               // handshake or certificate failure
    TooManyRedirects,
    InvalidRedirect,   // a Location that is no http(s) URL
    TooLarge,          // the body passed the request's cap
    AbortedByCallback, // a head or chunk callback returned false
    Cancelled,         // the request's cancel flag was set
    Other,
};

// An Error that also says which kind of failure it was. Slices to Error, so
// TRY and TRY_PREFIXED work on HttpResult in functions returning Result.
struct HttpError : Error {
    HttpErrorKind kind;

    HttpError(HttpErrorKind error_kind, std::string text) : Error(std::move(text)), kind(error_kind) { }
};

template<typename T>
using HttpResult = Result<T, HttpError>;

// Header names compare without regard to ASCII case; order is kept.
class HttpHeaders {
public:
    void add(std::string name, std::string value);
    // The first value of that name.
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> get_all(std::string_view name) const;
    [[nodiscard]] bool contains(std::string_view name) const { return get(name).has_value(); }
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> const& entries() const { return m_entries; }

private:
    std::vector<std::pair<std::string, std::string>> m_entries;
};

struct HttpHeader {
    std::string name;
    std::string value;
    // Credentials and keys: dropped on a redirect to another origin and kept
    // out of every error text.
    bool sensitive = false;
};

struct HttpBody {
    // Empty sends no Content-Type header.
    std::string content_type;
    std::string bytes;

    // "application/json", written compactly.
    static HttpBody json(Json const& value) { return { "application/json", to_compact_json(value) }; }
    static HttpBody json(OrderedJson const& value) { return { "application/json", to_compact_json(value) }; }
    // "application/x-www-form-urlencoded".
    static HttpBody form(std::vector<std::pair<std::string, std::string>> const& pairs);
};

enum class RedirectPolicy {
    // Follow 301, 302, 303, 307 and 308 up to max_redirects hops. Once a hop
    // leaves the first request's scheme, host and port, sensitive headers are
    // dropped for the rest of the chain.
    Follow,
    // Hand the 3xx back as the response.
    Never,
};

// Fails a request that moves fewer than bytes_per_second for that long.
struct LowSpeedLimit {
    long bytes_per_second = 1;
    std::chrono::seconds duration { 30 };
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<HttpBody> body;

    // The whole exchange, redirects and body included. None: no limit.
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<LowSpeedLimit> low_speed_limit;

    RedirectPolicy redirects = RedirectPolicy::Follow;
    int max_redirects = 10;
    // Asked before each redirect is followed, with the target; an error
    // stops the request (InvalidRedirect, "redirect refused: " + its text)
    // before the target is contacted.
    std::function<Result<void>(Url const& target)> redirect_check;

    // Fails with "response body exceeds N bytes" once the body grows past it.
    std::optional<std::size_t> max_body_bytes;

    // Checked at least every 50 ms, also while no data arrives. Must outlive
    // the call.
    std::atomic<bool> const* cancel = nullptr;

    static HttpRequest get(std::string url);
    static HttpRequest post(std::string url, HttpBody body);

    HttpRequest& header(std::string name, std::string value);
    HttpRequest& sensitive_header(std::string name, std::string value);
    // "Authorization: Bearer <token>", sensitive.
    HttpRequest& bearer_token(std::string const& token);
};

struct HttpResponseHead {
    int status = 0;
    HttpHeaders headers;
    // The URL of the last hop, serialised.
    std::string final_url;
    // When the final response head arrived, for latencies that stop there.
    std::chrono::steady_clock::time_point received_at;

    [[nodiscard]] bool is_success() const { return status >= 200 && status <= 299; }
    // The declared Content-Length, when it is one plain number.
    [[nodiscard]] std::optional<std::uint64_t> content_length() const;
};

struct HttpResponse : HttpResponseHead {
    std::string body;

    // The body as UTF-8, with invalid sequences replaced by U+FFFD.
    [[nodiscard]] std::string text() const;
};

// "404 Not Found": the code and its standard reason phrase (the code alone
// when it has none).
[[nodiscard]] std::string http_status_text(int status);

// Proxies by scheme, as the usual environment variables name them.
struct ProxySettings {
    std::string http_proxy;
    std::string https_proxy;
    std::string all_proxy;
    std::string no_proxy;

    // http_proxy, https_proxy, all_proxy and no_proxy, lower case first, then
    // upper case (HTTP_PROXY included).
    static ProxySettings from_environment();
    // The proxy for this URL, or nothing for a direct connection.
    [[nodiscard]] std::optional<std::string> proxy_for(Url const& url) const;
};

struct HttpClientOptions {
    std::string user_agent;
    // Nothing: read from the environment once, when the client is built.
    std::optional<ProxySettings> proxy;
};

class HttpClient {
public:
    using HeadCallback = std::function<bool(HttpResponseHead const&)>;
    using ChunkCallback = std::function<bool(std::string_view chunk)>;
    using WaitCallback = std::function<bool()>;

    static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options);
    ~HttpClient();

    HttpClient(HttpClient const&) = delete;
    HttpClient& operator=(HttpClient const&) = delete;

    // The whole response, body in memory.
    HttpResult<HttpResponse> send(HttpRequest const& request);

    // The body through on_chunk as the network delivers it; on_head first
    // sees the status and headers of the final response, before any chunk
    // and also when the body is empty. Either callback returning false stops
    // the request with AbortedByCallback. The result's body is empty.
    // on_wait runs whenever the transfer waited on the network, at least
    // every 50 ms while nothing arrives, so a caller can act on its own
    // flags and limits without waiting for data; it may block (the response
    // is not read meanwhile), and returning false stops the request the same way.
    HttpResult<HttpResponse> stream(HttpRequest const& request, ChunkCallback on_chunk, HeadCallback on_head = {},
        WaitCallback on_wait = {});

    [[nodiscard]] HttpClientOptions const& options() const { return m_options; }

private:
    struct Handles;

    explicit HttpClient(HttpClientOptions options);

    HttpResult<HttpResponse> run(HttpRequest const& request, ChunkCallback const* on_chunk, HeadCallback const* on_head,
        WaitCallback const* on_wait);
    // Loads libcurl and sets up the shared cache, once, for the first
    // request; later calls answer the same.
    Result<void> prepare();
    std::unique_ptr<Handles> acquire_handles();
    void release_handles(std::unique_ptr<Handles> handles);

    HttpClientOptions m_options;
    ProxySettings m_proxy;
    std::once_flag m_prepared;
    std::optional<Error> m_prepare_error;
    void* m_share = nullptr; // Set by prepare().
    std::unique_ptr<std::mutex[]> m_share_locks;

    std::mutex m_pool_mutex;
    // Idle curl handles with their connection caches. Guarded by m_pool_mutex.
    std::vector<std::unique_ptr<Handles>> m_pool;
};

} // namespace dovoz
