#pragma once
// Stand-in until the HTTP client lands: only what the setup hook builds.

#include "platform/result.h"

#include <memory>
#include <string>

namespace dovoz {

struct HttpClientOptions {
    std::string user_agent;
};

class HttpClient {
public:
    static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options)
    {
        return std::make_shared<HttpClient>(std::move(options));
    }
    explicit HttpClient(HttpClientOptions options) : m_options(std::move(options)) { }

private:
    HttpClientOptions m_options;
};

} // namespace dovoz
