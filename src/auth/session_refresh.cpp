/*
 * Renewal is one pass: load the stored record, post its refresh token, read the answer, look the
 * account up with the new ID token, then write. No lock spans the network calls; the record as
 * loaded is compared with the vault's at the write instead. A failure before that write leaves the
 * stored session as it was.
 */
#include "auth/session_refresh.h"

#include "auth/session_store.h"
#include "platform/elapsed.h"

namespace dovoz {

Result<AuthSession> firebase_refresh_session(IdentityContext const& context)
{
    if (!context.config.is_email_auth_configured())
        return Error("Firebase configuration missing.");
    auto stored = TRY(load_tokens_for(context.session_vault, context_issuer(context)));
    if (!stored)
        return Error("No saved sign-in session found.");
    if (!stored->refresh_token)
        return Error("Session has no refresh token (offline preview mode).");

    auto form = HttpBody::form({ { "grant_type", "refresh_token" }, { "refresh_token", *stored->refresh_token } });
    auto sent = post_identity_request(context.client, secure_token_url(context.endpoints, context.config.api_key),
        std::move(form), context.endpoints.request_timeout);
    auto json = TRY(successful_json(
        std::move(sent), "Network error refreshing Firebase session: ", "Invalid token refresh JSON: "));
    auto id_token = string_member(json, "id_token");
    if (!id_token)
        return Error("Missing refreshed id_token");

    // Work on a copy, since *stored must stay as loaded for the final comparison. An answer
    // without a refresh token keeps the old one.
    StoredAuthTokens refreshed = *stored;
    refreshed.id_token = std::move(*id_token);
    if (auto refresh_token = string_member(json, "refresh_token"))
        refreshed.refresh_token = std::move(*refresh_token);
    auto lifetime = token_lifetime_seconds(json, "expires_in");

    // A failed lookup reads as false and does not stop the refresh.
    refreshed.session.email_verified
        = lookup_email_verified(context.client, context.endpoints, context.config.api_key, *refreshed.id_token);
    refreshed.session.expires_at_ms = expiry_after(unix_now_ms(), lifetime);
    refreshed.session.offline_local_only = false;
    refreshed.issuer = context_issuer(context);
    TRY(persist_tokens_if_unchanged(context.session_vault, *stored, refreshed));
    return refreshed.session;
}

} // namespace dovoz
