#include "support/loopback_get.h"

#include "engine/loopback_get_http.h"
#include "platform/http_client.h"

#include <stdexcept>

namespace dovoz::testing {

// The application's own health-check path, counted.
CountingLoopbackGet make_loopback_get()
{
    auto client = HttpClient::create({ "VorselDovozDesktop/0.2.0-dev-preview", std::nullopt });
    if (client.is_error())
        throw std::runtime_error(client.error_text());
    auto real = make_http_loopback_get(client.release_value());
    CountingLoopbackGet result;
    auto counter = result.requests;
    result.get = [counter, real](std::uint16_t port, std::string const& path,
                     std::chrono::milliseconds timeout) -> Result<int> {
        ++*counter;
        return real(port, path, timeout);
    };
    return result;
}

} // namespace dovoz::testing
