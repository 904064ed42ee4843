/*
 * Adapts the application's HTTP client to the LoopbackGet callable: each call sends one GET to a
 * local port and returns the status code, a 503 as much as a 200, with an error just for a failed
 * exchange.
 */
#include "engine/loopback_get_http.h"

#include "platform/http_client.h"

namespace dovoz {

LoopbackGet make_http_loopback_get(std::shared_ptr<HttpClient> client)
{
    return [client = std::move(client)](std::uint16_t port, std::string const& path,
               std::chrono::milliseconds timeout) -> Result<int> {
        auto request = HttpRequest::get("http://127.0.0.1:" + std::to_string(port) + path);
        request.timeout = timeout;
        request.redirects = RedirectPolicy::Never;
        // Health answers are tiny; a peer that sends more is not our server.
        request.max_body_bytes = 64 * 1024;
        auto response = client->send(request);
        if (response.is_error())
            return Error(response.error_text());
        return static_cast<int>(response.value().status);
    };
}

LoopbackGet make_http_loopback_get(HttpClient& client)
{
    // The aliasing constructor with an empty owner gives a pointer that never deletes the client.
    return make_http_loopback_get(std::shared_ptr<HttpClient>(std::shared_ptr<HttpClient> {}, &client));
}

} // namespace dovoz
