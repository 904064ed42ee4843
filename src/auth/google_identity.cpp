/*
 * Trades a Google ID token for an identity-service session with one signInWithIdp call and saves
 * the result through the session vault. The reply goes through successful_json, so a network
 * failure, a refusing status or bad JSON ends the sign-in before a member is read. Only then is
 * the session filled in, stored with its tokens and returned.
 */
#include "auth/google_identity.h"

#include "auth/session_store.h"
#include "platform/crypto.h"
#include "platform/elapsed.h"

namespace dovoz {

namespace {

std::optional<std::string> google_display_name(Json const& answer)
{
    // A fullName member decides, even when it is not a string.
    if (answer.contains("fullName"))
        return string_member(answer, "fullName");
    return string_member(answer, "displayName");
}

} // namespace

Result<AuthSession> firebase_sign_in_with_google_id_token(
    IdentityContext const& context, std::string const& google_id_token)
{
    auto const& domain = context.config.auth_domain;
    // Keys in ascending order, as the service's own clients send them.
    OrderedJson body = OrderedJson::object();
    body["postBody"] = "id_token=" + google_id_token + "&providerId=" + std::string(google_provider_id);
    body["requestUri"] = domain.empty() ? std::string("http://localhost") : "https://" + domain + "/__/auth/handler";
    body["returnIdpCredential"] = true;
    body["returnSecureToken"] = true;
    auto sent = call_account_api(context.client, context.endpoints, context.config.api_key, "signInWithIdp", body);
    // The call wipes only the serialised request, so the token's copy in this JSON object is wiped
    // here, before a failed call can return.
    secure_clear(body["postBody"].get_ref<std::string&>());
    auto json = TRY(successful_json(std::move(sent), "Firebase IdP sign-in failed: ", "Invalid Firebase IdP JSON: "));
    auto id_token = string_member(json, "idToken");
    // The ID token is the one member the sign-in cannot do without; the others fall back to a
    // default or stay empty.
    if (!id_token)
        return Error("Missing idToken from Firebase IdP response");
    auto now = unix_now_ms();
    AuthSession session;
    session.uid = string_member(json, "localId").value_or("unknown");
    session.email = string_member(json, "email").value_or("");
    session.display_name = google_display_name(json);
    // Only an explicit false means unverified.
    auto verified = json.find("emailVerified");
    session.email_verified = verified == json.end() || !verified->is_boolean() || verified->get<bool>();
    session.provider_id = std::string(google_provider_id);
    // An expiresIn of "3600" gives now plus 3,600,000 ms.
    session.expires_at_ms = expiry_after(now, token_lifetime_seconds(json, "expiresIn"));
    session.signed_in_at_ms = now;
    session.offline_local_only = false;
    // A session that cannot be stored fails the whole sign-in.
    TRY(persist_tokens(context.session_vault,
        { session, std::move(*id_token), string_member(json, "refreshToken"), context_issuer(context) }));
    return session;
}

} // namespace dovoz
