#pragma once
// Signing in to the identity service with a Google ID token
// (accounts:signInWithIdp), the last step of Google sign-in: the session
// that comes back replaces the stored one. Blocking; run on a command task.

#include "auth/auth_session.h"
#include "auth/identity_service.h"
#include "platform/result.h"

#include <string>
#include <string_view>

namespace dovoz {

// The identity service's provider id for Google accounts, as sessions carry it.
inline constexpr std::string_view google_provider_id = "google.com";

// Exchanges google_id_token for an identity-service session and stores it.
// The token goes into the request unchanged; it never reaches an error text.
[[nodiscard]] Result<AuthSession> firebase_sign_in_with_google_id_token(
    IdentityContext const& context, std::string const& google_id_token);

} // namespace dovoz
