#pragma once
// The signed-in user as the interface sees it (AuthSession), the session
// with its identity-service tokens as the session vault keeps it
// (StoredAuthTokens), and the sign-in status report. Plain values; any
// thread.

#include "platform/json.h"
#include "platform/record.h"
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

// Every key is required except display_name (absent or null).
DOVOZ_RECORD(AuthSession,
    field("uid", &S::uid),
    field("email", &S::email),
    field("display_name", &S::display_name).optional(),
    field("email_verified", &S::email_verified),
    field("provider_id", &S::provider_id),
    field("expires_at_ms", &S::expires_at_ms),
    field("signed_in_at_ms", &S::signed_in_at_ms),
    field("offline_local_only", &S::offline_local_only));

// The service that issued a session's tokens, which alone may receive them:
// the identity project and, for the local emulator, its "HOST:PORT".
struct SessionIssuer {
    std::string project_id;
    std::optional<std::string> emulator_host;

    bool operator==(SessionIssuer const&) const = default;
};

DOVOZ_RECORD(SessionIssuer,
    field("project_id", &S::project_id),
    field("emulator_host", &S::emulator_host).optional());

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

// The tokens, the host and the issuer may be absent or null: a record
// stored before the issuer was recorded has none. Type errors never quote a
// value, since the record holds tokens.
DOVOZ_CONCEALED_RECORD(StoredAuthTokens,
    field("session", &S::session),
    field("id_token", &S::id_token).optional(),
    field("refresh_token", &S::refresh_token).optional(),
    field("issuer", &S::issuer).optional());

// The vault entry's text: compact JSON, every key written, an absent token,
// host or issuer as null.
[[nodiscard]] std::string stored_tokens_to_text(StoredAuthTokens const& tokens);
// Reads the vault entry's text: anything but one such object, with blanks at
// most around it, fails; keys of a later version are passed over. The error
// never quotes the text.
[[nodiscard]] Result<StoredAuthTokens> stored_tokens_from_text(std::string_view text);

struct AuthConfigPreview {
    std::string project_id;
    std::string auth_domain;
    std::string app_id;
    bool google_client_id_configured { false };
    bool api_key_configured { false };

    bool operator==(AuthConfigPreview const&) const = default;
};

DOVOZ_RECORD(AuthConfigPreview,
    field("project_id", &S::project_id),
    field("auth_domain", &S::auth_domain),
    field("app_id", &S::app_id),
    field("google_client_id_configured", &S::google_client_id_configured),
    field("api_key_configured", &S::api_key_configured));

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

    bool operator==(AuthStatusReport const&) const = default;
};

DOVOZ_RECORD(AuthStatusReport,
    field("signed_in", &S::signed_in),
    field("session", &S::session),
    field("email_auth_configured", &S::email_auth_configured),
    field("google_oauth_configured", &S::google_oauth_configured),
    field("missing_fields", &S::missing_fields),
    field("config_preview", &S::config_preview),
    field("identity_emulator_host", &S::identity_emulator_host),
    field("session_elsewhere", &S::session_elsewhere));

} // namespace dovoz
