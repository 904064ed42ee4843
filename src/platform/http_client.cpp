/*
 * Sends HTTP requests through libcurl and returns the response or a typed error. A request is
 * checked first, then run() borrows a pooled pair of curl handles and sends it as a chain of hops,
 * one for the first URL and one for each redirect followed. Within a hop, curl's callbacks and the
 * waiting loop write to one Exchange, and run() reads it afterwards to choose between an error,
 * another hop and a finished response. Handles share name lookups and TLS sessions under mutexes;
 * the first request sets up the library and this share.
 */
#include "platform/http_client.h"

#include "platform/ascii.h"
#include "platform/curl_library.h"
#include "platform/loopback.h"
#include "platform/utf8_text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace dovoz {

namespace {

// Upper bound of one wait in perform_transfer, and so roughly how long a cancel request can go
// unnoticed on an idle connection.
constexpr std::chrono::milliseconds poll_interval { 50 };
// Limits the idle handles kept, not the number of requests under way; release_handles destroys the
// surplus.
constexpr std::size_t max_pooled_handles = 8;

std::string_view trim_ows(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// RFC 9110 token characters, for methods and header names.
bool is_token(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok)
            return false;
    }
    return true;
}

// A CR or LF would end the header line and start another, and a zero byte would cut it short,
// because HeaderList::append passes a C string. Empty values pass; build_header_list has a form
// for them.
bool is_valid_header_value(std::string_view text)
{
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    }
    return true;
}

// Headers that describe a request body and go when a redirect drops it.
bool is_body_header(std::string_view name)
{
    return equals_ignoring_ascii_case(name, "content-type") || equals_ignoring_ascii_case(name, "content-length")
        || equals_ignoring_ascii_case(name, "content-encoding") || equals_ignoring_ascii_case(name, "content-language")
        || equals_ignoring_ascii_case(name, "content-location");
}

std::string replace_all(std::string text, std::string_view needle, std::string_view replacement)
{
    // An empty needle is found at each position, so the loop would keep inserting text without
    // end.
    if (needle.empty())
        return text;
    std::size_t position = 0;
    while ((position = text.find(needle, position)) != std::string::npos) {
        text.replace(position, needle.size(), replacement);
        // Continues behind the inserted text. The needle "red" occurs in "[redacted]" itself, and
        // searching that again would not come to an end.
        position += replacement.size();
    }
    return text;
}

// libcurl calls this before it touches shared data. data indexes the array made in prepare(), one
// mutex for each kind of data, so a name lookup doesn't wait for the TLS session cache. The access
// kind is ignored: readers exclude each other too.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<std::mutex*>(user)[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) { static_cast<std::mutex*>(user)[data].unlock(); }

// Owns the list given to curl, which keeps the pointer without copying, so this object must
// outlive the transfer.
struct HeaderList {
    curl_slist* list = nullptr;

    ~HeaderList() { curl_library().slist_free_all(list); }
    bool append(std::string const& line)
    {
        // A failed append returns null and leaves the old list intact. list is replaced after a
        // success, so the destructor can still free the earlier lines.
        auto* next = curl_library().slist_append(list, line.c_str());
        if (!next)
            return false;
        list = next;
        return true;
    }
};

// Tries IPv4, then IPv6, and sets family on success. An IPv4 address fills the first 4 of the 16
// bytes and the rest stay zero, so two results of the same family can be compared as whole arrays.
std::optional<std::array<unsigned char, 16>> parse_ip(std::string_view text, int& family)
{
    std::string copy(text);
    std::array<unsigned char, 16> bytes {};
    if (inet_pton(AF_INET, copy.c_str(), bytes.data()) == 1) {
        family = AF_INET;
        return bytes;
    }
    if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) == 1) {
        family = AF_INET6;
        return bytes;
    }
    return std::nullopt;
}

std::string_view strip_brackets(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

// One NO_PROXY entry against a host: "*", a domain (itself and its
// subdomains, a leading "." optional), an IP address or an IP range in CIDR
// form.
bool no_proxy_entry_matches(std::string_view entry, std::string const& host)
{
    if (entry == "*")
        return true;
    int host_family = 0;
    // Null when the host is a name; such a host matches neither a range nor an address entry.
    auto host_ip = parse_ip(strip_brackets(host), host_family);

    auto slash = entry.find('/');
    if (slash != std::string_view::npos) {
        int family = 0;
        auto network = parse_ip(strip_brackets(entry.substr(0, slash)), family);
        if (!network || !host_ip || family != host_family)
            return false;
        int bits = 0;
        auto prefix = entry.substr(slash + 1);
        // Three digits are enough for the largest prefix, 128, and keep bits from overflowing.
        if (prefix.empty() || prefix.size() > 3)
            return false;
        for (char c : prefix) {
            if (c < '0' || c > '9')
                return false;
            bits = bits * 10 + (c - '0');
        }
        int max_bits = family == AF_INET ? 32 : 128;
        if (bits > max_bits)
            return false;
        // Compares the leading bits from the highest down. With a prefix of 12, i runs from 0 to
        // 11: the 8 bits of byte 0, then masks 0x80, 0x40, 0x20 and 0x10 of byte 1. A prefix of 0
        // compares nothing and matches the whole family.
        for (int i = 0; i < bits; ++i) {
            int mask = 0x80 >> (i % 8);
            if (((*network)[static_cast<std::size_t>(i / 8)] & mask) != ((*host_ip)[static_cast<std::size_t>(i / 8)] & mask))
                return false;
        }
        return true;
    }

    // Addresses are tried before the port is cut off, because the last colon of a bare IPv6
    // address would be taken for a port separator.
    auto bare = strip_brackets(entry);
    int family = 0;
    if (auto ip = parse_ip(bare, family))
        return host_ip && family == host_family && *ip == *host_ip;
    // "host:port" entries name the host; the port is not compared.
    if (auto colon = bare.rfind(':'); colon != std::string_view::npos)
        bare = bare.substr(0, colon);
    while (!bare.empty() && bare.front() == '.')
        bare.remove_prefix(1);
    if (bare.empty())
        return false;
    // host is compared as it stands, so it must already be in lower case.
    auto domain = ascii_lower(bare);
    if (host == domain)
        return true;
    // The dot test keeps matches on label borders. For the domain "test", "x.test" has 6
    // characters and host[6 - 4 - 1] is '.', a match; "xtest" has 'x' at index 0, no match.
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// The lower-case name wins, and a variable set to an empty string counts as unset, so the
// upper-case one is tried next.
std::string first_env(char const* lower, char const* upper)
{
    for (auto const* name : { lower, upper }) {
        if (auto const* value = std::getenv(name); value && *value)
            return value;
    }
    return {};
}

// Sorts curl's result into the client's kinds. The time limits and the low-speed limit of
// configure_transfer all end in CURLE_OPERATION_TIMEDOUT. Codes not listed, such as a failed
// receive, become Other.
HttpErrorKind kind_of(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return HttpErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return HttpErrorKind::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpErrorKind::InvalidRequest;
    default:
        return HttpErrorKind::Other;
    }
}

} // namespace

// Header helpers ---------------------------------------------------------------

void HttpHeaders::add(std::string name, std::string value) { m_entries.emplace_back(std::move(name), std::move(value)); }

// Returns the first of several headers with the same name; get_all() returns them in the order
// they were added.
std::optional<std::string> HttpHeaders::get(std::string_view name) const
{
    for (auto const& [key, value] : m_entries) {
        if (equals_ignoring_ascii_case(key, name))
            return value;
    }
    return std::nullopt;
}

std::vector<std::string> HttpHeaders::get_all(std::string_view name) const
{
    std::vector<std::string> values;
    for (auto const& [key, value] : m_entries) {
        if (equals_ignoring_ascii_case(key, name))
            values.push_back(value);
    }
    return values;
}

HttpBody HttpBody::form(std::vector<std::pair<std::string, std::string>> const& pairs)
{
    return { "application/x-www-form-urlencoded", form_urlencode(pairs) };
}

HttpRequest HttpRequest::get(std::string url)
{
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

HttpRequest HttpRequest::post(std::string url, HttpBody body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.body = std::move(body);
    return request;
}

// Appends without replacing, so adding a name twice sends two lines. Returns the request itself so
// calls can be chained.
HttpRequest& HttpRequest::header(std::string name, std::string value)
{
    headers.push_back({ std::move(name), std::move(value), false });
    return *this;
}

// The true flag has two effects: build_header_list leaves the header out once a redirect has left
// the first origin, and sensitive_texts collects its value so that scrubbed() can cut it out of
// transfer error texts.
HttpRequest& HttpRequest::sensitive_header(std::string name, std::string value)
{
    headers.push_back({ std::move(name), std::move(value), true });
    return *this;
}

HttpRequest& HttpRequest::bearer_token(std::string const& token)
{
    return sensitive_header("Authorization", "Bearer " + token);
}

std::optional<std::uint64_t> HttpResponseHead::content_length() const
{
    auto value = headers.get("content-length");
    // 19 digits reach at most 9999999999999999999, below the 64-bit limit of about 1.8e19, so the
    // loop can't overflow and needs no check of its own. Longer values count as unknown.
    if (!value || value->empty() || value->size() > 19)
        return std::nullopt;
    std::uint64_t length = 0;
    for (char c : *value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return length;
}

std::string HttpResponse::text() const { return replace_invalid_utf8_subparts(body); }

// Gives "404 Not Found" for 404 and just the number, such as "299", for a code outside the table.
std::string http_status_text(int status)
{
    char const* reason = nullptr;
    switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 103: reason = "Early Hints"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non-Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 425: reason = "Too Early"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
    }
    auto text = std::to_string(status);
    if (reason)
        text += std::string(" ") + reason;
    return text;
}

// Proxies ------------------------------------------------------------------------

ProxySettings ProxySettings::from_environment()
{
    ProxySettings settings;
    settings.http_proxy = first_env("http_proxy", "HTTP_PROXY");
    settings.https_proxy = first_env("https_proxy", "HTTPS_PROXY");
    settings.all_proxy = first_env("all_proxy", "ALL_PROXY");
    settings.no_proxy = first_env("no_proxy", "NO_PROXY");
    return settings;
}

// Returns nullopt for a direct connection. The order decides: loopback first, then the no_proxy
// list, then the proxy for the URL's scheme, with all_proxy as the fallback.
std::optional<std::string> ProxySettings::proxy_for(Url const& url) const
{
    // Loopback traffic (the inference servers, a local Ollama) never goes
    // through a proxy: prompts for the local guard must not leave the machine.
    if (is_any_loopback_host(url.host))
        return std::nullopt;
    std::string_view list = no_proxy;
    while (!list.empty()) {
        auto comma = list.find(',');
        auto entry = trim_ows(list.substr(0, comma));
        // Moves on past the comma; without one the list becomes empty and the loop ends after this
        // entry.
        list = comma == std::string_view::npos ? std::string_view {} : list.substr(comma + 1);
        if (!entry.empty() && no_proxy_entry_matches(entry, url.host))
            return std::nullopt;
    }
    auto const& chosen = url.scheme == "https" ? https_proxy : http_proxy;
    if (!chosen.empty())
        return chosen;
    if (!all_proxy.empty())
        return all_proxy;
    return std::nullopt;
}

// The client ---------------------------------------------------------------------

// A curl easy handle driven by its own multi handle, which also holds the
// connections kept alive for reuse. The multi interface lets a request wake
// up every poll_interval to look at its cancel flag.
struct HttpClient::Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;

    ~Handles()
    {
        // The easy handle goes first, as a multi handle is to be cleaned up after the handles used
        // with it. Either may be null when acquire_handles could create just one of the two.
        if (easy)
            curl_library().easy_cleanup(easy);
        if (multi)
            curl_library().multi_cleanup(multi);
    }
};

namespace {

// What the curl callbacks of one hop share with the request loop.
struct Exchange {
    HttpClient::ChunkCallback const* on_chunk = nullptr;
    HttpClient::HeadCallback const* on_head = nullptr;
    std::atomic<bool> const* cancel = nullptr;
    std::optional<std::size_t> max_body_bytes;
    // Taken from the request's redirect policy; when false, a redirect answer is delivered like
    // other responses.
    bool may_follow = false;
    std::string url;

    int status = 0;
    // In order of arrival, with repeated names kept, for the latest response head.
    std::vector<std::pair<std::string, std::string>> header_entries;
    bool head_complete = false;
    // Set when the head announces a redirect that will be followed: on_body then discards the
    // body, and on_head and on_chunk don't hear of this hop.
    bool redirecting = false;
    bool head_delivered = false;
    // Taken when the head ends, before the body is read.
    std::chrono::steady_clock::time_point received_at;
    std::string body;
    // Counts streamed bytes as well, when body itself stays empty.
    std::size_t body_bytes = 0;

    // curl reports a transfer ended by a callback with a general code, so these flags record the
    // real cause for transfer_error.
    bool too_large = false;
    bool stopped = false;
    bool cancelled = false;
    // Holds what a caller's callback threw until run() rethrows it outside curl.
    std::exception_ptr callback_exception;

    bool cancel_requested() const { return cancel && cancel->load(); }

    std::optional<std::string> header(std::string_view name) const
    {
        for (auto const& [key, value] : header_entries) {
            if (equals_ignoring_ascii_case(key, name))
                return value;
        }
        return std::nullopt;
    }

    HttpResponseHead head() const
    {
        HttpResponseHead result;
        result.status = status;
        for (auto const& [name, value] : header_entries)
            result.headers.add(name, value);
        result.final_url = url;
        result.received_at = received_at;
        return result;
    }

    // Runs caller code; an exception must not unwind through curl's frames.
    template<typename Callback, typename... Arguments>
    bool call(Callback const& callback, Arguments const&... arguments)
    {
        try {
            return callback(arguments...);
        } catch (...) {
            // Returning false stops the transfer just as a refusal does; run() tells the two apart
            // by this pointer.
            callback_exception = std::current_exception();
            return false;
        }
    }

    // Called before a piece of body is passed on, and by run() after the transfer, which covers
    // responses without a body. The flag is set before the call, so on_head runs at most once in a
    // hop.
    bool deliver_head()
    {
        if (head_delivered)
            return true;
        head_delivered = true;
        if (on_head && *on_head && !call(*on_head, head())) {
            stopped = true;
            return false;
        }
        return true;
    }

    // curl calls this with one header line at a time, not zero-terminated. A return value other
    // than total makes curl abort the transfer. The lines build up the head in order: the status
    // line, the fields, and the empty line that completes it.
    static size_t on_header_line(char* data, size_t size, size_t count, void* user)
    {
        auto& exchange = *static_cast<Exchange*>(user);
        size_t total = size * count;
        std::string_view line(data, total);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);

        if (line.starts_with("HTTP/")) {
            // A new response: an interim 1xx is replaced by what follows it.
            exchange.status = 0;
            exchange.header_entries.clear();
            exchange.head_complete = false;
            auto space = line.find(' ');
            if (space != std::string_view::npos) {
                auto code = line.substr(space + 1, 3);
                int status = 0;
                // A character that isn't a digit drives the number far below zero, and the digits
                // left can't bring it back: "2x0" gives 2, -1000, -10000, and so status 0.
                for (char c : code)
                    status = (c >= '0' && c <= '9') ? status * 10 + (c - '0') : -1000;
                exchange.status = status > 0 ? status : 0;
            }
            return total;
        }
        // Fields sent after the body must not change a head that the caller may already have seen.
        if (exchange.head_complete)
            return total; // trailers
        if (line.empty()) {
            // This empty line ended an interim response, so the head isn't complete yet; the next
            // status line starts over. A status that couldn't be parsed, stored as 0, is treated
            // the same way.
            if (exchange.status < 200)
                return total;
            exchange.head_complete = true;
            exchange.received_at = std::chrono::steady_clock::now();
            bool is_redirect = exchange.status == 301 || exchange.status == 302 || exchange.status == 303
                || exchange.status == 307 || exchange.status == 308;
            // A redirect status without a Location header is handled as an ordinary response.
            exchange.redirecting = exchange.may_follow && is_redirect && exchange.header("location");
            if (exchange.redirecting)
                return total;
            // An announced length over the limit ends the transfer before the body is read;
            // on_body covers responses that announce none.
            if (exchange.max_body_bytes) {
                auto length = exchange.head().content_length();
                if (length && *length > *exchange.max_body_bytes) {
                    exchange.too_large = true;
                    return 0;
                }
            }
            return total;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !exchange.header_entries.empty()) {
            // An obsolete folded continuation line.
            exchange.header_entries.back().second += " " + std::string(trim_ows(line));
            return total;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return total;
        exchange.header_entries.emplace_back(trim_ows(line.substr(0, colon)), trim_ows(line.substr(colon + 1)));
        return total;
    }

    // The order of the checks matters: a cancel comes first, a redirect's body is dropped before
    // the caller hears of it, and on_head has run before the first chunk is passed on.
    static size_t on_body(char* data, size_t size, size_t count, void* user)
    {
        auto& exchange = *static_cast<Exchange*>(user);
        size_t total = size * count;
        if (exchange.cancel_requested()) {
            exchange.cancelled = true;
            return 0;
        }
        if (exchange.redirecting)
            return total;
        if (!exchange.deliver_head())
            return 0;
        // Refuses the whole piece that would cross the limit: with a limit of 10 and 8 bytes
        // received, 4 more would make 12, so the transfer ends with 8 bytes passed on.
        if (exchange.max_body_bytes && exchange.body_bytes + total > *exchange.max_body_bytes) {
            exchange.too_large = true;
            return 0;
        }
        exchange.body_bytes += total;
        if (exchange.on_chunk) {
            if (!exchange.call(*exchange.on_chunk, std::string_view(data, total))) {
                exchange.stopped = true;
                return 0;
            }
        } else {
            exchange.body.append(data, total);
        }
        return total;
    }

    // Gives a cancel another place to take effect, while curl is at work inside multi_perform; a
    // non-zero return makes curl abort.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto& exchange = *static_cast<Exchange*>(user);
        if (exchange.cancel_requested()) {
            exchange.cancelled = true;
            return 1;
        }
        return 0;
    }
};

// The checks every request passes before anything is sent: the URL is an
// http(s) URL, the method a token, every header well formed.
HttpResult<Url> checked_url(HttpRequest const& request)
{
    auto parsed = parse_url(request.url);
    if (parsed.is_error())
        return HttpError(HttpErrorKind::InvalidRequest, parsed.error_text());
    Url url = parsed.release_value();
    if (url.scheme != "http" && url.scheme != "https")
        return HttpError(HttpErrorKind::InvalidRequest, "URL scheme is not http or https");
    // The method and the header names go into the request text as they are, so a space or line
    // break in them would change its structure.
    if (!is_token(request.method))
        return HttpError(HttpErrorKind::InvalidRequest, "invalid HTTP method");
    for (auto const& header : request.headers) {
        if (!is_token(header.name))
            return HttpError(HttpErrorKind::InvalidRequest, "invalid HTTP header name");
        if (!is_valid_header_value(header.value))
            return HttpError(HttpErrorKind::InvalidRequest, "invalid value for HTTP header " + header.name);
    }
    return url;
}

// Texts that must never reach an error message: each sensitive header value,
// and the token alone, in case it shows up without its scheme word.
std::vector<std::string> sensitive_texts(std::vector<HttpHeader> const& headers)
{
    std::vector<std::string> secrets;
    for (auto const& header : headers) {
        if (header.sensitive && !header.value.empty()) {
            secrets.push_back(header.value);
            // "Bearer abc" yields "Bearer abc" and "abc". The whole value comes first, so
            // scrubbed() replaces it as one piece. The bounds test avoids adding an empty text for
            // a value that ends in its first space.
            if (auto space = header.value.find(' '); space != std::string::npos && space + 1 < header.value.size())
                secrets.push_back(header.value.substr(space + 1));
        }
    }
    return secrets;
}

// An error text without the secrets, the hop's query or its password.
std::string scrubbed(std::string text, std::vector<std::string> const& secrets, Url const& hop)
{
    for (auto const& secret : secrets)
        text = replace_all(std::move(text), secret, "[redacted]");
    if (hop.query && !hop.query->empty())
        text = replace_all(std::move(text), *hop.query, "[redacted]");
    if (!hop.password.empty())
        text = replace_all(std::move(text), hop.password, "[redacted]");
    return text;
}

// The request as one hop sends it; a redirect changes it for the next.
struct Hop {
    Url url;
    std::string method;
    std::vector<HttpHeader> headers;
    std::optional<HttpBody> body;
    // Once set, sensitive headers stay behind for the rest of the chain.
    bool left_first_origin = false;
};

// The header lines of a hop; false when curl ran out of memory.
bool build_header_list(Hop const& hop, HeaderList& list)
{
    // A name with a colon and no value removes a header that curl would add itself. Here it is the
    // "Expect: 100-continue" curl may send with larger bodies, which holds the body back until the
    // server answers or a wait runs out.
    bool ok = list.append("Expect:");
    if (hop.body) {
        bool caller_sets_type = false;
        for (auto const& header : hop.headers)
            caller_sets_type = caller_sets_type || equals_ignoring_ascii_case(header.name, "content-type");
        // Without this line curl would label the body as form data. An empty content type asks for
        // no header, again with the bare-colon form. After a failure ok stays false and appending
        // stops.
        if (!caller_sets_type)
            ok = ok && list.append(hop.body->content_type.empty() ? "Content-Type:" : "Content-Type: " + hop.body->content_type);
    }
    for (auto const& header : hop.headers) {
        if (header.sensitive && hop.left_first_origin)
            continue;
        // "Name;" is curl's way to send a header with an empty value.
        ok = ok && list.append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    return ok;
}

// What one hop's transfer hands curl besides the hop itself. Every pointer
// must outlive the transfer.
struct TransferSetup {
    CURLSH* share = nullptr;
    std::string const* user_agent = nullptr;
    std::optional<std::string> proxy;
    std::string const* wire_url = nullptr;
    curl_slist* header_list = nullptr;
    char* error_buffer = nullptr;
    std::optional<long> remaining_ms;
};

// Expects a handle that has just been reset. Several options are set when needed but not switched
// off otherwise, so a body or a time limit of the previous hop would remain in force.
void configure_transfer(
    CURL* easy, Hop const& hop, HttpRequest const& request, TransferSetup const& setup, Exchange& exchange)
{
    curl_library().easy_setopt(easy, CURLOPT_URL, setup.wire_url->c_str());
    curl_library().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_library().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed by run(), so that follow_redirect can check the target and change the
    // method, headers and body.
    curl_library().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from removing "/../" and "/./" from the path, so the URL goes out as it was
    // serialized.
    curl_library().easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    // Requests may run on several threads, where signals used by curl for its timeouts would
    // disturb the process.
    curl_library().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_library().easy_setopt(easy, CURLOPT_SHARE, setup.share);
    curl_library().easy_setopt(easy, CURLOPT_ERRORBUFFER, setup.error_buffer);
    if (!setup.user_agent->empty())
        curl_library().easy_setopt(easy, CURLOPT_USERAGENT, setup.user_agent->c_str());
    // Sets TLS 1.2 as the lowest version; newer ones remain allowed.
    curl_library().easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_library().easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_library().easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 15L);
    curl_library().easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 15L);
    // A kept connection that was idle for more than 90 seconds is closed instead of reused.
    curl_library().easy_setopt(easy, CURLOPT_MAXAGE_CONN, 90L);
    // Keeps a proxy's answer to CONNECT out of on_header_line, which would take its status line
    // for the server's.
    curl_library().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Our own lookup decides; an empty NOPROXY keeps curl from applying
    // the environment a second time.
    curl_library().easy_setopt(easy, CURLOPT_PROXY, setup.proxy ? setup.proxy->c_str() : "");
    curl_library().easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_library().easy_setopt(easy, CURLOPT_HTTPHEADER, setup.header_list);
    curl_library().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::on_header_line);
    curl_library().easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_library().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
    curl_library().easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl_library().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
    curl_library().easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);
    // The progress function isn't called unless this option is switched off, and on_progress is
    // needed to notice a cancel.
    curl_library().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    // To curl, 0 means no limit for the whole transfer and its default limit for connecting, so
    // both times are raised to at least 1 ms.
    if (setup.remaining_ms)
        curl_library().easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max(*setup.remaining_ms, 1L));
    if (request.connect_timeout)
        curl_library().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(static_cast<long>(request.connect_timeout->count()), 1L));
    // Ends a transfer whose rate stays below the limit for the whole duration, which curl takes in
    // seconds.
    if (request.low_speed_limit) {
        curl_library().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_limit->bytes_per_second);
        curl_library().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_limit->duration.count()));
    }

    auto const& method = hop.method;
    auto const& body = hop.body;
    // Without NOBODY curl would wait for a body that a HEAD response doesn't have.
    if (method == "HEAD") {
        curl_library().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !body) {
        curl_library().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        // CUSTOMREQUEST changes just the word on the request line; the POST options below give the
        // transfer its body. A PUT with a body is thus sent like a POST under another name, and a
        // DELETE without one like a GET.
        if (method != "POST")
            curl_library().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (body || method == "POST") {
            curl_library().easy_setopt(easy, CURLOPT_POST, 1L);
            // The explicit size allows zero bytes inside the body. The bytes aren't copied, so
            // hop.body must stay unchanged during the transfer.
            curl_library().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->bytes.size() : 0));
            // An empty string and not null: with null, curl would ask its read callback for the
            // body.
            curl_library().easy_setopt(easy, CURLOPT_POSTFIELDS, body ? body->bytes.data() : "");
        }
    }
}

struct TransferOutcome {
    CURLcode result = CURLE_OK;
    CURLMcode multi_result = CURLM_OK;
};

// Runs one configured transfer to its end, waking every poll_interval to
// look at the cancel flag and to run on_wait.
HttpResult<TransferOutcome> perform_transfer(
    CURLM* multi, CURL* easy, Exchange& exchange, HttpClient::WaitCallback const* on_wait)
{
    TransferOutcome outcome;
    if (curl_library().multi_add_handle(multi, easy) != CURLM_OK)
        return HttpError(HttpErrorKind::Other, "error sending request: could not start the transfer");
    int running = 1;
    while (true) {
        outcome.multi_result = curl_library().multi_perform(multi, &running);
        if (outcome.multi_result != CURLM_OK || running == 0)
            break;
        if (exchange.cancel_requested()) {
            exchange.cancelled = true;
            break;
        }
        // Returns early when a socket is ready, so on_wait below can run more often than once in a
        // poll_interval.
        outcome.multi_result = curl_library().multi_poll(multi, nullptr, 0, static_cast<int>(poll_interval.count()), nullptr);
        if (outcome.multi_result != CURLM_OK)
            break;
        if (on_wait && *on_wait && !exchange.call(*on_wait)) {
            exchange.stopped = true;
            break;
        }
    }
    // The result is read before the handle is removed, as curl's message doesn't outlive the
    // removal. After a cancel or a stop the result stays CURLE_OK, and the flags in Exchange carry
    // the reason.
    if (running == 0 && outcome.multi_result == CURLM_OK) {
        int left = 0;
        while (CURLMsg* message = curl_library().multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                outcome.result = message->data.result;
        }
    }
    // Also reached after on_wait has thrown, because call() catches the exception. The handle must
    // be detached before run() can add it again for the next hop; detaching also ends an
    // unfinished transfer.
    curl_library().multi_remove_handle(multi, easy);
    return outcome;
}

// Why a finished transfer is no response, if it is none.
std::optional<HttpError> transfer_error(Exchange const& exchange, TransferOutcome const& outcome,
    HttpRequest const& request, char const* error_buffer, std::vector<std::string> const& secrets, Url const& hop)
{
    // The flags are asked before curl's result: a callback that stopped the transfer shows up
    // there as a write error or an abort, which kind_of would turn into Other.
    if (exchange.cancelled)
        return HttpError(HttpErrorKind::Cancelled, "request cancelled");
    if (outcome.multi_result != CURLM_OK)
        return HttpError(
            HttpErrorKind::Other, std::string("error sending request: ") + curl_library().multi_strerror(outcome.multi_result));
    if (exchange.too_large)
        return HttpError(HttpErrorKind::TooLarge,
            "response body exceeds " + std::to_string(request.max_body_bytes.value_or(0)) + " bytes");
    if (exchange.stopped)
        return HttpError(HttpErrorKind::AbortedByCallback, "request stopped by the caller");
    if (outcome.result != CURLE_OK) {
        // curl leaves the buffer empty when it has no details; the general text for the code is
        // used then.
        std::string detail
            = error_buffer[0] ? std::string(error_buffer) : std::string(curl_library().easy_strerror(outcome.result));
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
            detail.pop_back();
        // With a complete head, the failure happened while the body was coming in.
        bool reading_body = exchange.head_complete && !exchange.redirecting;
        return HttpError(kind_of(outcome.result),
            scrubbed((reading_body ? "error reading response body: " : "error sending request: ") + detail, secrets, hop));
    }
    return std::nullopt;
}

// Points hop at the redirect's target. As browsers do: 303 turns anything
// but HEAD into GET, and 301 and 302 turn POST into GET; the body goes with
// the method change.
HttpResult<Unit> follow_redirect(Hop& hop, Exchange const& exchange, int hop_index, HttpRequest const& request)
{
    // hop_index equals the number of redirects already followed. With a limit of 2, indexes 0 and
    // 1 may follow and index 2 fails; a limit of 0 refuses the first redirect.
    if (hop_index >= request.max_redirects)
        return HttpError(HttpErrorKind::TooManyRedirects,
            "too many redirects (more than " + std::to_string(request.max_redirects) + ")");
    auto location = exchange.header("location").value_or("");
    // The current URL serves as the base for a relative location.
    auto next = parse_url(location, &hop.url);
    if (next.is_error())
        return HttpError(HttpErrorKind::InvalidRedirect, "invalid redirect location: " + next.error_text());
    Url target = next.release_value();
    if (target.scheme != "http" && target.scheme != "https")
        return HttpError(HttpErrorKind::InvalidRedirect, "redirect to a URL that is not http or https");
    // The caller's check sees the resolved target before hop changes, so after a refusal nothing
    // is sent there.
    if (request.redirect_check) {
        if (auto allowed = request.redirect_check(target); allowed.is_error())
            return HttpError(HttpErrorKind::InvalidRedirect, "redirect refused: " + allowed.error_text());
    }
    // A location without a fragment inherits the old one, which then shows up in final_url.
    if (!target.fragment && hop.url.fragment)
        target.fragment = hop.url.fragment;
    int status = exchange.status;
    auto& method = hop.method;
    // A POST answered with 302 becomes a GET without its body, as does a DELETE answered with 303.
    // A PUT answered with 301, and requests answered with 307 or 308, keep their method and body.
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        if (status == 303 || method == "POST")
            method = "GET";
        hop.body.reset();
        std::erase_if(hop.headers, [](HttpHeader const& header) { return is_body_header(header.name); });
    }
    // Assigned last, because the steps above still need the old URL.
    hop.url = std::move(target);
    return Unit {};
}

} // namespace

HttpClient::HttpClient(HttpClientOptions options) : m_options(std::move(options)) { }

HttpClient::~HttpClient()
{
    // Pooled handles use the share, and curl refuses to clean up a share that is still in use.
    // m_share is null when no request got as far as creating it.
    m_pool.clear();
    if (m_share)
        curl_library().share_cleanup(static_cast<CURLSH*>(m_share));
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options)
{
    std::shared_ptr<HttpClient> client(new HttpClient(std::move(options)));
    // Proxies given in the options replace the environment's. The environment is read here once,
    // so variables changed later don't affect this client.
    client->m_proxy = client->m_options.proxy ? *client->m_options.proxy : ProxySettings::from_environment();
    return client;
}

// Done by the first request, not by create(): the setup hook builds the
// client on the window's main thread while the page's processes start and
// wait on that thread, and loading libcurl with its dozen libraries there
// held the first screen back.
Result<void> HttpClient::prepare()
{
    std::call_once(m_prepared, [this] {
        auto loaded = load_curl_library();
        if (loaded.is_error()) {
            // The error is kept, so later requests fail with it and the setup isn't tried again.
            m_prepare_error = loaded.release_error();
            return;
        }
        // Name lookups and TLS sessions are shared between requests;
        // connections stay with each pooled handle, since libcurl does not
        // support sharing them between threads.
        auto* share = curl_library().share_init();
        if (!share) {
            m_prepare_error = Error("failed to initialise the HTTP client's shared cache");
            return;
        }
        // Stored before the options are set, so the destructor frees the share even if one of them
        // fails.
        m_share = share;
        m_share_locks = std::make_unique<std::mutex[]>(CURL_LOCK_DATA_LAST);
        bool ok = curl_library().share_setopt(share, CURLSHOPT_USERDATA, m_share_locks.get()) == CURLSHE_OK
            && curl_library().share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share) == CURLSHE_OK
            && curl_library().share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share) == CURLSHE_OK
            && curl_library().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK
            && curl_library().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
        if (!ok)
            m_prepare_error = Error("failed to initialise the HTTP client's shared cache");
    });
    if (m_prepare_error)
        return *m_prepare_error;
    return {};
}

std::unique_ptr<HttpClient::Handles> HttpClient::acquire_handles()
{
    {
        std::lock_guard lock(m_pool_mutex);
        if (!m_pool.empty()) {
            // Takes the handles released last, which have been idle for the shortest time.
            auto handles = std::move(m_pool.back());
            m_pool.pop_back();
            return handles;
        }
    }
    auto handles = std::make_unique<Handles>();
    handles->multi = curl_library().multi_init();
    handles->easy = curl_library().easy_init();
    // If one of the two was created, the destructor of Handles frees it.
    if (!handles->multi || !handles->easy)
        return nullptr;
    return handles;
}

void HttpClient::release_handles(std::unique_ptr<Handles> handles)
{
    // Clears the options, some of which point at data of the finished request, but keeps open
    // connections for reuse.
    curl_library().easy_reset(handles->easy);
    std::lock_guard lock(m_pool_mutex);
    // When the pool is full, the handles are destroyed with the parameter, which closes their
    // connections.
    if (m_pool.size() < max_pooled_handles)
        m_pool.push_back(std::move(handles));
}

HttpResult<HttpResponse> HttpClient::send(HttpRequest const& request) { return run(request, nullptr, nullptr, nullptr); }

// run() finishes before this returns, so the pointers to the parameters stay valid. on_head and
// on_wait may be empty; on_chunk must be callable, since on_body calls it without testing it.
HttpResult<HttpResponse> HttpClient::stream(HttpRequest const& request, ChunkCallback on_chunk, HeadCallback on_head,
    WaitCallback on_wait)
{
    return run(request, &on_chunk, &on_head, &on_wait);
}

HttpResult<HttpResponse> HttpClient::run(HttpRequest const& request, ChunkCallback const* on_chunk, HeadCallback const* on_head,
    WaitCallback const* on_wait)
{
    using Clock = std::chrono::steady_clock;
    auto const started = Clock::now();

    // The checks come before prepare(), so a malformed request fails without loading curl.
    Hop hop { TRY(checked_url(request)), request.method, request.headers, request.body };
    auto const secrets = sensitive_texts(request.headers);
    auto const first_origin = hop.url.origin();

    if (auto prepared = prepare(); prepared.is_error())
        return HttpError(HttpErrorKind::Other, "error sending request: " + prepared.error_text());
    auto handles = acquire_handles();
    if (!handles)
        return HttpError(HttpErrorKind::Other, "error sending request: could not create a transfer");
    // Gives the handles back to the pool on normal and error returns alike. It refers to the local
    // pointer, so a handles.reset() further down leaves it nothing to give back.
    struct Releaser {
        HttpClient* client;
        std::unique_ptr<Handles>& handles;
        ~Releaser()
        {
            if (handles)
                client->release_handles(std::move(handles));
        }
    } releaser { this, handles };
    CURL* easy = handles->easy;
    CURLM* multi = handles->multi;

    for (int hop_index = 0;; ++hop_index) {
        if (hop.url.origin() != first_origin)
            hop.left_first_origin = true;

        // Starts afresh in each hop, so the status, headers and byte count of a redirect don't
        // carry over.
        Exchange exchange;
        exchange.on_chunk = on_chunk;
        exchange.on_head = on_head;
        exchange.cancel = request.cancel;
        exchange.max_body_bytes = request.max_body_bytes;
        exchange.may_follow = request.redirects == RedirectPolicy::Follow;
        exchange.url = hop.url.serialize();

        if (exchange.cancel_requested())
            return HttpError(HttpErrorKind::Cancelled, "request cancelled");

        // The time limit covers the whole chain. With 30000 ms and a first hop of 12000 ms, the
        // second hop gets 18000 ms; once nothing is left, the request fails without another
        // transfer.
        std::optional<long> remaining_ms;
        if (request.timeout) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + *request.timeout - Clock::now());
            if (left.count() <= 0)
                return HttpError(HttpErrorKind::Timeout, "error sending request: operation timed out");
            remaining_ms = static_cast<long>(left.count());
        }

        // Also drops the pointers to the previous hop's error buffer and header list, which are
        // gone by now.
        curl_library().easy_reset(easy);
        // The fragment isn't sent to the server; exchange.url keeps it for final_url.
        std::string const wire_url = hop.url.serialize_without_fragment();
        char error_buffer[CURL_ERROR_SIZE] = {};
        HeaderList header_list;
        if (!build_header_list(hop, header_list))
            return HttpError(HttpErrorKind::Other, "error sending request: out of memory");
        TransferSetup const setup { static_cast<CURLSH*>(m_share), &m_options.user_agent, m_proxy.proxy_for(hop.url),
            &wire_url, header_list.list, error_buffer, remaining_ms };
        configure_transfer(easy, hop, request, setup, exchange);

        auto outcome = TRY(perform_transfer(multi, easy, exchange, on_wait));
        // Tested before transfer_error, which would report the exception as a stop by the caller.
        if (exchange.callback_exception) {
            // The connection may be mid-response; do not offer it for reuse.
            handles.reset();
            std::rethrow_exception(exchange.callback_exception);
        }
        if (auto error = transfer_error(exchange, outcome, request, error_buffer, secrets, hop.url))
            return *error;

        if (exchange.redirecting) {
            TRY(follow_redirect(hop, exchange, hop_index, request));
            continue;
        }

        // A response without a body, such as a 204, gives on_body nothing to pass on, so on_head
        // is called here.
        if (!exchange.head_delivered && !exchange.deliver_head()) {
            if (exchange.callback_exception) {
                handles.reset();
                std::rethrow_exception(exchange.callback_exception);
            }
            return HttpError(HttpErrorKind::AbortedByCallback, "request stopped by the caller");
        }
        HttpResponse response;
        // Fills the base part of the response; the body moved in next is empty when the chunks
        // went to on_chunk.
        static_cast<HttpResponseHead&>(response) = exchange.head();
        response.body = std::move(exchange.body);
        return response;
    }
}

} // namespace dovoz
