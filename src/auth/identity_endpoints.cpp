#include "auth/identity_endpoints.h"
#include "auth/identity_endpoints_test_seam.h"

#include "platform/loopback.h"
#include "platform/url.h"

#include <mutex>
#include <optional>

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

// "http://127.0.0.1:PORT", or with a path ("http://127.0.0.1:PORT/identitytoolkit.googleapis.com")
// for a peer that serves each service under a path of its own: a loopback
// host, and nothing but a path after it, since every call appends its own.
// Gives the parser's serialisation without trailing '/', or nothing.
std::optional<std::string> loopback_base_url(std::string const& text)
{
    auto url = parse_url(text);
    if (url.is_error())
        return std::nullopt;
    auto const& parsed = url.value();
    bool loopback = is_loopback_name(parsed.host);
    bool bare = !parsed.query && !parsed.fragment && parsed.username.empty() && parsed.password.empty();
    if (!loopback || !bare || (parsed.scheme != "http" && parsed.scheme != "https"))
        return std::nullopt;
    auto serialised = parsed.serialize();
    while (serialised.ends_with('/'))
        serialised.pop_back();
    return serialised;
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

Result<void> set_identity_endpoints_for_testing(std::map<std::string, std::string> const& base_urls)
{
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    auto endpoints = state.endpoints;
    for (auto const& [key, address] : base_urls) {
        auto* field = field_named(endpoints, key);
        if (!field)
            return Error("Not an identity endpoint: " + key);
        auto base = loopback_base_url(address);
        if (!base)
            return Error("Test endpoints must be loopback http(s) base URLs: " + address);
        *field = std::move(*base);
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
