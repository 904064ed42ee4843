#pragma once
// The signed-in user as the interface sees it (AuthSession), the session
// with its identity-service tokens as the session vault keeps it
// (StoredAuthTokens), and the sign-in status report. Plain values; any
// thread.

#include "platform/json.h"
#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dovoz {

struct AuthSession {
    std::string uid;
    std::string email;
    std::optional<std::string> display_name;
    bool email_verified { false };
    // "password", "offline_local", or the identity service's id for Google.
    std::string provider_id;
    std::int64_t expires_at_ms { 0 };
    std::int64_t signed_in_at_ms { 0 };
    bool offline_local_only { false };

    bool operator==(AuthSession const&) const = default;
};

[[nodiscard]] OrderedJson to_json(AuthSession const& session);
// Every key is required except display_name (absent or null); unknown keys
// are skipped.
[[nodiscard]] Result<AuthSession> auth_session_from_json(Json const& value);

// The service that issued a session's tokens, which alone may receive them:
// the identity project and, for the local emulator, its "HOST:PORT".
struct SessionIssuer {
    std::string project_id;
    std::optional<std::string> emulator_host;

    bool operator==(SessionIssuer const&) const = default;
};

// Never shown to the interface: the tokens stay in the core.
struct StoredAuthTokens {
    AuthSession session;
    std::optional<std::string> id_token;
    std::optional<std::string> refresh_token;
    // Nothing for the offline session, which holds no token, and for a
    // session stored before the issuer was recorded.
    std::optional<SessionIssuer> issuer;

    bool operator==(StoredAuthTokens const&) const = default;
};

// Compact JSON, keys session, id_token, refresh_token, issuer (an object of
// project_id and emulator_host); an absent token, host or issuer is null.
[[nodiscard]] std::string stored_tokens_to_text(StoredAuthTokens const& tokens);
// The vault entry's text; anything but one such object, with blanks at most
// around it, fails.
[[nodiscard]] Result<StoredAuthTokens> stored_tokens_from_text(std::string_view text);

struct AuthConfigPreview {
    std::string project_id;
    std::string auth_domain;
    std::string app_id;
    bool google_client_id_configured { false };
    bool api_key_configured { false };
};

// What auth_get_status answers. Carries no key, client secret or token.
struct AuthStatusReport {
    bool signed_in { false };
    std::optional<AuthSession> session;
    bool email_auth_configured { false };
    bool google_oauth_configured { false };
    std::vector<std::string> missing_fields;
    AuthConfigPreview config_preview;
    // "HOST:PORT" of the local identity-service emulator the calls go to,
    // whose accounts are test accounts; nothing when they go to the service.
    std::optional<std::string> identity_emulator_host;
    // When the stored session belongs to another service (the emulator, or
    // another project), or its token does not say whose it is, and so counts
    // as none: the line that says so.
    std::optional<std::string> session_elsewhere;
};

[[nodiscard]] OrderedJson to_json(AuthStatusReport const& report);

} // namespace dovoz
