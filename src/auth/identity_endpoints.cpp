#include "auth/identity_endpoints.h"
#include "auth/identity_endpoints_test_seam.h"

#include "platform/loopback.h"
#include "platform/url.h"

#include <mutex>

namespace dovoz {

namespace {

struct Overrides {
    std::mutex mutex;
    // Guarded by mutex.
    IdentityEndpoints endpoints;
};

Overrides& overrides()
{
    static Overrides instance;
    return instance;
}

// "http://127.0.0.1:PORT" and the like: a loopback host and nothing after it,
// since every call appends its own path.
bool is_loopback_origin(std::string const& text)
{
    auto url = parse_url(text);
    if (url.is_error())
        return false;
    auto const& parsed = url.value();
    bool loopback = is_loopback_name(parsed.host);
    bool bare
        = parsed.path == "/" && !parsed.query && !parsed.fragment && parsed.username.empty() && parsed.password.empty();
    return loopback && bare && (parsed.scheme == "http" || parsed.scheme == "https");
}

std::string* field_named(IdentityEndpoints& endpoints, std::string const& key)
{
    if (key == "identity")
        return &endpoints.identity;
    if (key == "securetoken")
        return &endpoints.securetoken;
    if (key == "google_auth")
        return &endpoints.google_auth;
    if (key == "google_token")
        return &endpoints.google_token;
    return nullptr;
}

} // namespace

IdentityEndpoints identity_endpoints()
{
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    return state.endpoints;
}

namespace test_seam {

Result<void> set_identity_endpoints_for_testing(std::map<std::string, std::string> const& origins)
{
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    auto endpoints = state.endpoints;
    for (auto const& [key, origin] : origins) {
        auto* field = field_named(endpoints, key);
        if (!field)
            return Error("Not an identity endpoint: " + key);
        if (!is_loopback_origin(origin))
            return Error("Test endpoints must be loopback http(s) origins: " + origin);
        // Paths are appended to the origin, so it carries no "/" of its own.
        *field = origin.ends_with('/') ? origin.substr(0, origin.size() - 1) : origin;
    }
    state.endpoints = std::move(endpoints);
    return {};
}

void set_browser_sign_in_wait_for_testing(std::chrono::milliseconds wait)
{
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    state.endpoints.browser_sign_in_wait = wait;
}

void reset_identity_endpoints_for_testing()
{
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    state.endpoints = IdentityEndpoints {};
}

} // namespace test_seam

} // namespace dovoz
