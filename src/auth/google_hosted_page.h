#pragma once
// Google sign-in through the hosted sign-in page: we serve, on loopback
// only, a small page that signs in with the identity service's web SDK in a
// browser popup and posts the identity service's tokens back; the ID token
// is checked with the account lookup before the session is stored. The page
// and its listeners exist only while the sign-in waits. Blocking; run on a
// command task.

#include "auth/auth_session.h"
#include "auth/google_sign_in.h"
#include "auth/identity_service.h"
#include "platform/loopback_http_server.h"
#include "platform/loopback_listener.h"
#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace dovoz {

struct LocalhostListeners {
    LoopbackListener ipv4;
    // Absent only on a machine without IPv6 loopback.
    std::optional<LoopbackListener> ipv6;
    std::uint16_t port { 0 };
};

// 127.0.0.1 and [::1] on one port, since the page's address names
// localhost and the browser may take either. When the IPv6 port is taken by
// another program, both are bound again on a new port: that program must not
// receive the page's requests. first_ipv4_port is the port of the first
// attempt (0 lets the system choose; later attempts always do).
[[nodiscard]] Result<LocalhostListeners> bind_localhost_listeners(std::uint16_t first_ipv4_port = 0);

// "http://localhost:PORT/auth/google?state=STATE".
[[nodiscard]] std::string hosted_page_url(std::uint16_t port, std::string const& state);

// The page, with the configuration's apiKey, appId, authDomain and projectId
// and the state inserted as JSON in which every "<" is written \u003c, so no
// value can end the script. With emulator_host ("HOST:PORT" of the local
// emulator), the page's SDK signs in at that emulator.
[[nodiscard]] std::string render_hosted_sign_in_page(FirebaseConfig const& config, std::string const& state,
    std::optional<std::string> const& emulator_host = std::nullopt);

// What the page posts to /auth/complete.
struct BridgeAuthPayload {
    std::string state;
    std::string id_token;
    std::optional<std::string> refresh_token;
};

// One request of the page's run, answered.
struct HostedPageRoute {
    enum class Outcome { KeepWaiting, Cancelled, Completed };
    LoopbackHandled handled;
    Outcome outcome { Outcome::KeepWaiting };
    // Set when Completed.
    std::optional<BridgeAuthPayload> payload;
};

// Routes one request of the run whose state and page are given.
[[nodiscard]] HostedPageRoute route_hosted_page_request(
    LoopbackHttpRequest const& request, std::string const& state, std::string const& page);

// Checks the posted ID token with the account lookup and stores the session.
[[nodiscard]] Result<AuthSession> verify_and_store_firebase_google_token(
    IdentityContext const& context, BridgeAuthPayload const& payload);

// The whole variant: listeners, page, wait, check, stored session.
[[nodiscard]] Result<AuthSession> firebase_hosted_google_loopback(
    IdentityContext const& context, BrowserOpener const& open_browser);

} // namespace dovoz
