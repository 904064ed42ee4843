#include "app/auth_commands.h"

#include "auth/email_auth.h"
#include "auth/google_sign_in.h"
#include "auth/identity_endpoints.h"
#include "auth/session_refresh.h"
#include "auth/session_store.h"
#include "store/local_store.h"

namespace dovoz {

namespace {

Result<void> check_sign_in_state(AppState const& state)
{
    if (!state.store || !state.session_vault || !state.http_client)
        return Error("The application state is not ready.");
    return {};
}

// Runs one identity-service flow with the configuration and endpoints as
// they are when the command runs.
template <typename Flow> Result<OrderedJson> with_identity_context(AppState const& state, Flow flow)
{
    TRY(check_sign_in_state(state));
    auto config = FirebaseConfig::from_env_or(state.store->get_settings().firebase_config);
    auto endpoints = TRY(identity_endpoints());
    return flow(IdentityContext { *state.http_client, *state.session_vault, config, endpoints });
}

Result<OrderedJson> session_reply(Result<AuthSession> session) { return to_json(TRY(std::move(session))); }

Result<OrderedJson> null_reply(Result<void> done)
{
    TRY(std::move(done));
    return nullptr;
}

} // namespace

Result<OrderedJson> auth_get_status(AppState const& state, Runtime& runtime)
{
    TRY(check_sign_in_state(state));
    auto stored = state.store->get_settings().firebase_config;
    return run_blocking(
        runtime, "Auth status task failed: ", [vault = state.session_vault, stored]() -> Result<OrderedJson> {
            return to_json(get_auth_status(*vault, stored));
        });
}

Result<OrderedJson> auth_save_firebase_config(AppState const& state, Runtime& runtime, FirebaseConfig config)
{
    TRY(check_sign_in_state(state));
    auto settings = state.store->get_settings();
    settings.firebase_config = config;
    TRY(state.store->save_settings(std::move(settings)));
    return run_blocking(
        runtime, "Firebase config check failed: ", [vault = state.session_vault, config]() -> Result<OrderedJson> {
            return to_json(get_auth_status(*vault, config));
        });
}

Result<OrderedJson> auth_continue_offline(AppState const& state, Runtime& runtime)
{
    TRY(check_sign_in_state(state));
    return run_blocking(runtime, "Offline session task failed: ", [vault = state.session_vault]() {
        return session_reply(continue_offline(*vault));
    });
}

Result<OrderedJson> auth_sign_out(AppState const& state, Runtime& runtime)
{
    TRY(check_sign_in_state(state));
    auto stored = state.store->get_settings().firebase_config;
    return run_blocking(runtime, "Sign-out task failed: ", [vault = state.session_vault, stored]() {
        return null_reply(forget_tokens_for(*vault, current_issuer(FirebaseConfig::from_env_or(stored))));
    });
}

Result<OrderedJson> auth_sign_up_email(AppState const& state, std::string const& email, std::string const& password,
    std::optional<std::string> const& display_name)
{
    return with_identity_context(state, [&](IdentityContext const& context) {
        return session_reply(firebase_sign_up_email(context, email, password, display_name));
    });
}

Result<OrderedJson> auth_sign_in_email(AppState const& state, std::string const& email, std::string const& password)
{
    return with_identity_context(state, [&](IdentityContext const& context) {
        return session_reply(firebase_sign_in_email(context, email, password));
    });
}

Result<OrderedJson> auth_resend_verification(AppState const& state)
{
    return with_identity_context(
        state, [](IdentityContext const& context) { return null_reply(firebase_resend_verification(context)); });
}

Result<OrderedJson> auth_send_password_reset(AppState const& state, std::string const& email)
{
    return with_identity_context(
        state, [&](IdentityContext const& context) { return null_reply(firebase_password_reset(context, email)); });
}

Result<OrderedJson> auth_refresh_session(AppState const& state)
{
    return with_identity_context(
        state, [](IdentityContext const& context) { return session_reply(firebase_refresh_session(context)); });
}

Result<OrderedJson> auth_google_oauth_login(AppState const& state)
{
    return with_identity_context(state, [](IdentityContext const& context) {
        return session_reply(firebase_google_oauth_loopback(context, open_in_system_browser));
    });
}

} // namespace dovoz
