/*
 * Works out which base URLs the identity calls use. identity_endpoints starts from the built-in
 * values, lays the emulator's address over the account and token APIs, then lays the test
 * overrides over that, so the last layer wins. The overrides are one process-wide record behind a
 * mutex, written by the test_seam functions. Callers get a copy, so a later change does not reach
 * endpoints already handed out.
 */
#include "auth/identity_endpoints.h"
#include "auth/identity_endpoints_test_seam.h"

#include "platform/ascii.h"
#include "platform/loopback.h"
#include "platform/unicode_text.h"
#include "platform/url.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace dovoz {

namespace {

struct Overrides {
    std::mutex mutex;
    // Guarded by mutex: the base URLs a test set, by key, and the wait.
    std::map<std::string, std::string> base_urls;
    std::optional<std::chrono::milliseconds> browser_sign_in_wait;
};

Overrides& overrides()
{
    // Built on first use; the language makes that first call thread-safe, so no start-up order is
    // involved.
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

// The pointer leads into the caller's own object and lives no longer than it does. Null means the
// key is unknown, which the test seam uses as its key check.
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

Result<std::optional<std::string>> identity_emulator_host()
{
    auto const* value = std::getenv(identity_emulator_variable);
    if (!value)
        return std::optional<std::string> {};
    auto text = std::string(trim_unicode_white_space(value));
    if (text.empty())
        return std::optional<std::string> {};
    auto refused = [&] {
        return Error(std::string(identity_emulator_variable)
            + " must name the identity-service emulator on this computer as HOST:PORT, with the host localhost, "
              "127.0.0.1 or [::1] (such as 127.0.0.1:9099), not \""
            + text + "\"; no sign-in request was sent.");
    };
    // The last colon is the one before the port, since a bracketed IPv6 host has colons of its
    // own: "[::1]:9099" splits into "[::1]" and "9099".
    auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return refused();
    auto host = ascii_lower(std::string_view(text).substr(0, colon));
    auto port_text = std::string_view(text).substr(colon + 1);
    unsigned port = 0;
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first character that is not a digit, so the end check is what
    // refuses "9099x". Five characters are enough for 65535, and the range check refuses 0 and
    // 70000.
    bool port_ok = !port_text.empty() && port_text.size() <= 5 && error == std::errc {}
        && end == port_text.data() + port_text.size() && port >= 1 && port <= 65535;
    // "::1" without brackets cannot carry a port: its last colon is the address's own.
    if (!port_ok || host == "::1" || !is_loopback_name(host))
        return refused();
    // The port is written anew from its number, so "LOCALHOST:09099" comes out as
    // "localhost:9099".
    return std::optional<std::string>(host + ":" + std::to_string(port));
}

Result<IdentityEndpoints> identity_endpoints()
{
    IdentityEndpoints endpoints;
    if (auto host = TRY(identity_emulator_host())) {
        // Google's own authorization and token addresses are left alone; the emulator takes over
        // only the two APIs below.
        auto origin = "http://" + *host;
        endpoints.identity = origin + "/identitytoolkit.googleapis.com";
        endpoints.securetoken = origin + "/securetoken.googleapis.com";
        endpoints.emulator_host = *host;
    }
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    // The dereference relies on set_identity_endpoints_for_testing, which stores no key that
    // field_named does not know.
    for (auto const& [key, base] : state.base_urls)
        *field_named(endpoints, key) = base;
    if (state.browser_sign_in_wait)
        endpoints.browser_sign_in_wait = *state.browser_sign_in_wait;
    return endpoints;
}

namespace test_seam {

Result<void> set_identity_endpoints_for_testing(std::map<std::string, std::string> const& base_urls)
{
    IdentityEndpoints probe;
    // Every entry is checked into this map first and the shared one is changed only afterwards, so
    // a bad entry leaves no half-applied set behind.
    std::map<std::string, std::string> checked;
    for (auto const& [key, address] : base_urls) {
        if (!field_named(probe, key))
            return Error("Not an identity endpoint: " + key);
        auto base = loopback_base_url(address);
        if (!base)
            return Error("Test endpoints must be loopback http(s) base URLs: " + address);
        checked[key] = std::move(*base);
    }
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    // Entries are merged: a key left out of this call keeps the override it had.
    for (auto& [key, base] : checked)
        state.base_urls[key] = std::move(base);
    return {};
}

void set_browser_sign_in_wait_for_testing(std::chrono::milliseconds wait)
{
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    state.browser_sign_in_wait = wait;
}

void reset_identity_endpoints_for_testing()
{
    auto& state = overrides();
    std::lock_guard lock(state.mutex);
    state.base_urls.clear();
    state.browser_sign_in_wait.reset();
}

} // namespace test_seam

} // namespace dovoz
