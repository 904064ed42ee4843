/*
 * Talks to Firebase Auth for password accounts and turns the answers into stored sessions. Sign-up
 * and sign-in share one path: password_call sends the credentials and fills an AccountAnswer,
 * password_session builds the AuthSession from it, and store_session moves the tokens out of the
 * answer into the vault. Calls that need the ID token therefore come before store_session. The
 * resend flow reads that token back from the vault, while the password reset needs only an
 * address.
 */
#include "auth/email_auth.h"

#include "auth/session_store.h"
#include "platform/crypto.h"
#include "platform/elapsed.h"
#include "platform/unicode_text.h"

namespace dovoz {

namespace {

constexpr std::string_view sign_in_not_configured
    = "Firebase configuration is missing. Enter Firebase Project ID and Web API Key in Setup/Settings.";
constexpr std::string_view auth_network_error = "Network error reaching Firebase Auth: ";
// Recorded as provider_id in sessions made here; the hosted Google flow records google_provider_id
// in the same field.
constexpr std::string_view password_provider = "password";

std::string trimmed(std::string const& text) { return std::string(trim_unicode_white_space(text)); }

// What a successful sign-up or sign-in answer supplies.
struct AccountAnswer {
    // The whole answer is kept because password_session still reads email from it, and sign-in
    // reads displayName.
    Json json;
    std::string id_token;
    std::optional<std::string> refresh_token;
    std::string uid;
    std::int64_t lifetime_seconds { default_token_lifetime_seconds };
};

// Sends a signUp or signInWithPassword call and reads its answer.
Result<AccountAnswer> password_call(
    IdentityContext const& context, std::string_view operation, std::string const& email, std::string const& password)
{
    OrderedJson body = OrderedJson::object();
    body["email"] = email;
    body["password"] = password;
    body["returnSecureToken"] = true;
    // The result is held without TRY so that the password copy in the body is cleared on the next
    // line whether or not the call succeeded.
    auto sent = call_account_api(context.client, context.endpoints, context.config.api_key, operation, body);
    secure_clear(body["password"].get_ref<std::string&>());
    AccountAnswer account;
    account.json = TRY(successful_json(std::move(sent), auth_network_error, "Invalid Firebase JSON response: "));
    // The ID token is the one member the answer must have: a missing refresh token stays absent,
    // and a missing localId becomes "unknown".
    auto id_token = string_member(account.json, "idToken");
    if (!id_token)
        return Error("Firebase response missing idToken");
    account.id_token = std::move(*id_token);
    account.refresh_token = string_member(account.json, "refreshToken");
    account.uid = string_member(account.json, "localId").value_or("unknown");
    account.lifetime_seconds = token_lifetime_seconds(account.json, "expiresIn");
    return account;
}

// Fills what both flows have in common and leaves display_name and email_verified to the caller.
// The address in the answer wins over the typed one, which is used only when the answer has none.
AuthSession password_session(AccountAnswer const& account, std::string const& typed_email, std::int64_t now_ms)
{
    AuthSession session;
    session.uid = account.uid;
    session.email = string_member(account.json, "email").value_or(typed_email);
    session.provider_id = std::string(password_provider);
    session.expires_at_ms = expiry_after(now_ms, account.lifetime_seconds);
    session.signed_in_at_ms = now_ms;
    session.offline_local_only = false;
    return session;
}

// Copies the session into the vault record but moves the tokens out of account, so account's
// tokens must not be used after this call. If storing fails, the caller gets that error instead of
// a session, although the account at the service exists.
Result<AuthSession> store_session(IdentityContext const& context, AuthSession session, AccountAnswer& account)
{
    TRY(persist_tokens(
        context.session_vault,
        { session, std::move(account.id_token), std::move(account.refresh_token), context_issuer(context) }));
    return session;
}

} // namespace

Result<AuthSession> firebase_sign_up_email(IdentityContext const& context, std::string const& email,
    std::string const& password, std::optional<std::string> const& display_name)
{
    if (!context.config.is_email_auth_configured())
        return Error(std::string(sign_in_not_configured));
    auto typed_email = trimmed(email);
    auto account = TRY(password_call(context, "signUp", typed_email, password));

    std::optional<std::string> name;
    // A name of only white space counts as none and sends no profile update; " Ann " is sent and
    // stored as "Ann".
    if (display_name) {
        if (auto candidate = trimmed(*display_name); !candidate.empty())
            name = std::move(candidate);
    }
    // The profile update and the verification e-mail may fail: the account
    // exists all the same, and the user can ask for the e-mail again.
    if (name) {
        OrderedJson update = OrderedJson::object();
        update["idToken"] = account.id_token;
        update["displayName"] = *name;
        // Asks for no new tokens, so the ones from the sign-up answer remain those that get
        // stored.
        update["returnSecureToken"] = false;
        (void)call_account_api(context.client, context.endpoints, context.config.api_key, "update", update);
    }
    (void)firebase_send_verification_email_raw(
        context.client, context.endpoints, context.config.api_key, account.id_token);

    auto session = password_session(account, typed_email, unix_now_ms());
    // The session takes the typed name even when the profile update failed, since that result is
    // dropped.
    session.display_name = std::move(name);
    session.email_verified = false;
    return store_session(context, std::move(session), account);
}

Result<AuthSession> firebase_sign_in_email(
    IdentityContext const& context, std::string const& email, std::string const& password)
{
    if (!context.config.is_email_auth_configured())
        return Error(std::string(sign_in_not_configured));
    auto typed_email = trimmed(email);
    auto account = TRY(password_call(context, "signInWithPassword", typed_email, password));

    // Must run before store_session moves the ID token away. It yields only a bool, so a lookup
    // that fails has no error to pass on and does not stop the sign-in.
    bool verified = lookup_email_verified(context.client, context.endpoints, context.config.api_key, account.id_token);
    auto session = password_session(account, typed_email, unix_now_ms());
    if (auto name = string_member(account.json, "displayName"); name && !name->empty())
        session.display_name = std::move(name);
    session.email_verified = verified;
    return store_session(context, std::move(session), account);
}

Result<void> firebase_resend_verification(IdentityContext const& context)
{
    if (!context.config.is_email_auth_configured())
        return Error("Firebase configuration is required.");
    // Three outcomes are kept apart: a vault error is passed on by TRY, no stored session asks the
    // user to sign in, and a session without an ID token is reported as offline.
    auto stored = TRY(load_tokens_for(context.session_vault, context_issuer(context)));
    if (!stored)
        return Error("Sign in first to request email verification.");
    if (!stored->id_token)
        return Error("Current offline session has no Firebase ID token.");
    return firebase_send_verification_email_raw(
        context.client, context.endpoints, context.config.api_key, *stored->id_token);
}

Result<void> firebase_password_reset(IdentityContext const& context, std::string const& email)
{
    if (!context.config.is_email_auth_configured())
        return Error("Firebase configuration is required for password reset.");
    OrderedJson body = OrderedJson::object();
    body["email"] = trimmed(email);
    body["requestType"] = "PASSWORD_RESET";
    // Only success or failure matters here; the content of a successful answer is dropped.
    TRY(successful_answer(
        call_account_api(context.client, context.endpoints, context.config.api_key, "sendOobCode", body),
        "Network error sending password reset: "));
    return {};
}

} // namespace dovoz
