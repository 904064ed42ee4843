/*
 * Supplies the vendors' base URLs and the provider time-outs from constants, with one process-wide
 * set of overrides on top. The fixed table decides which ids are vendors; an override can change a
 * vendor's address but cannot add an id. Readers and the test setters share the Overrides object,
 * take its mutex for each access and hand out copies, so no reference into it outlives the lock.
 */
#include "providers/provider_endpoints.h"
#include "providers/provider_endpoints_test_seam.h"

#include "platform/loopback.h"
#include "platform/url.h"

#include <array>
#include <mutex>
#include <utility>

namespace dovoz {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> vendor_base_urls { {
    { "openai", "https://api.openai.com/v1" },
    { "anthropic", "https://api.anthropic.com/v1" },
    { "gemini", "https://generativelanguage.googleapis.com/v1beta" },
    { "deepseek", "https://api.deepseek.com/v1" },
    { "openrouter", "https://openrouter.ai/api/v1" },
} };

struct Overrides {
    std::mutex mutex;
    // Guarded by mutex.
    std::map<std::string, std::string> base_urls;
    ProviderTimeouts timeouts;
};

Overrides& overrides()
{
    // Created on first use, which C++ makes thread-safe, so it does not depend on the order in
    // which other statics are set up.
    static Overrides instance;
    return instance;
}

bool is_loopback_http_url(std::string const& text)
{
    auto url = parse_url(text);
    if (url.is_error())
        return false;
    auto const& scheme = url.value().scheme;
    // The scheme is checked as well as the host, so a loopback address with another scheme is
    // refused.
    return is_loopback_name(url.value().host) && (scheme == "http" || scheme == "https");
}

} // namespace

std::optional<std::string> fixed_vendor_base_url(std::string_view provider_id)
{
    for (auto const& [id, url] : vendor_base_urls) {
        if (id == provider_id)
            return std::string(url);
    }
    return std::nullopt;
}

std::optional<std::string> vendor_base_url(std::string_view provider_id)
{
    auto fixed = fixed_vendor_base_url(provider_id);
    // An unknown id returns before the lock is taken and before the overrides are searched.
    if (!fixed)
        return std::nullopt;
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    if (auto it = state.base_urls.find(std::string(provider_id)); it != state.base_urls.end())
        return it->second;
    return fixed;
}

ProviderTimeouts provider_timeouts()
{
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    // Copied under the lock, so both time-outs come from the same setting.
    return state.timeouts;
}

namespace test_seam {

Result<void> set_vendor_base_urls_for_testing(std::map<std::string, std::string> const& base_urls)
{
    // Every entry is checked before the table is touched, so one bad entry leaves the previous
    // overrides in force. An empty map passes and removes them all.
    for (auto const& [id, url] : base_urls) {
        if (!fixed_vendor_base_url(id))
            return Error("Not a vendor provider id: " + id);
        if (!is_loopback_http_url(url))
            return Error("Test endpoints must be loopback http(s) addresses: " + url);
    }
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    state.base_urls = base_urls;
    return {};
}

void clear_vendor_base_urls_for_testing()
{
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    state.base_urls.clear();
}

void set_provider_timeouts_for_testing(ProviderTimeouts timeouts)
{
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    state.timeouts = timeouts;
}

void reset_provider_timeouts_for_testing()
{
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    // Back to the defaults in the struct: 90 seconds for a completion, 10 for the connection test.
    state.timeouts = ProviderTimeouts {};
}

} // namespace test_seam

} // namespace dovoz
