#pragma once
// Renews the stored session: trades its refresh token for a new ID token at
// the Secure Token API, asks again whether the address is verified, and
// stores the result, unless the stored session changed meanwhile (a sign-out
// or another sign-in won). Blocking; run on a command task.

#include "auth/auth_session.h"
#include "auth/identity_service.h"
#include "platform/result.h"

namespace dovoz {

[[nodiscard]] Result<AuthSession> firebase_refresh_session(IdentityContext const& context);

} // namespace dovoz
