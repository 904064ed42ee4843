#pragma once
// E-mail and password accounts at the identity service: sign-up, sign-in,
// the verification e-mail and the password reset. Each flow takes the
// effective configuration (FirebaseConfig::from_env_or of the stored one), so
// callers read the settings; sign-up and sign-in store the new session in
// the session vault. Passwords are sent as typed and never stored, logged or
// returned. Blocking; run on a command task.

#include "auth/auth_session.h"
#include "auth/identity_service.h"
#include "platform/result.h"

#include <optional>
#include <string>

namespace dovoz {

[[nodiscard]] Result<AuthSession> firebase_sign_up_email(IdentityContext const& context, std::string const& email,
    std::string const& password, std::optional<std::string> const& display_name);

[[nodiscard]] Result<AuthSession> firebase_sign_in_email(
    IdentityContext const& context, std::string const& email, std::string const& password);

// Sends the verification e-mail for the stored session's ID token.
[[nodiscard]] Result<void> firebase_resend_verification(IdentityContext const& context);

// Needs no session and changes none.
[[nodiscard]] Result<void> firebase_password_reset(IdentityContext const& context, std::string const& email);

} // namespace dovoz
