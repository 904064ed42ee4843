#include "support/loopback_get.h"

#include <httplib.h>

namespace dovoz::testing {

CountingLoopbackGet make_loopback_get()
{
    CountingLoopbackGet result;
    auto counter = result.requests;
    result.get = [counter](std::uint16_t port, std::string const& path,
                     std::chrono::milliseconds timeout) -> Result<int> {
        ++*counter;
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(timeout);
        client.set_read_timeout(timeout);
        client.set_write_timeout(timeout);
        auto response = client.Get(path);
        if (!response)
            return Error(httplib::to_string(response.error()));
        return response->status;
    };
    return result;
}

} // namespace dovoz::testing
