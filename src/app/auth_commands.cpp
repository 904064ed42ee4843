/*
 * Connects the account commands to the identity functions. The handlers at the end unpack state
 * and arguments and call the matching auth_ function. Status, configuration save, offline use and
 * sign-out pass a lambda to run_blocking; the remaining flows go through with_identity_context and
 * run directly on the calling thread. Both routes start with check_sign_in_state, which is what
 * allows the later code to dereference the store, session vault and HTTP client.
 */
#include "app/auth_commands.h"

#include "auth/email_auth.h"
#include "auth/google_sign_in.h"
#include "auth/identity_endpoints.h"
#include "auth/session_refresh.h"
#include "auth/session_store.h"
#include "store/local_store.h"

#include <type_traits>

namespace dovoz {

namespace {

// All three parts are required together, even by a command that uses fewer, such as
// auth_continue_offline, which needs just the vault.
Result<void> check_sign_in_state(AppState const& state)
{
    if (!state.store || !state.session_vault || !state.http_client)
        return Error("The application state is not ready.");
    return {};
}

// Runs one identity-service flow with the configuration and endpoints as
// they are when the command runs.
template <typename Flow>
auto with_identity_context(AppState const& state, Flow flow) -> std::invoke_result_t<Flow, IdentityContext const&>
{
    // A failure here is returned as the flow's own result type, so a Flow has to return a Result.
    TRY(check_sign_in_state(state));
    // Settings are read again on each call, so a configuration saved by auth_save_firebase_config
    // is taken into account by the next flow without a restart.
    auto config = FirebaseConfig::from_env_or(state.store->get_settings().firebase_config);
    auto endpoints = TRY(identity_endpoints());
    // The context is a temporary that ends with this statement, and config and endpoints are
    // locals. A flow must finish its work before it returns and must not keep a reference to any
    // of them.
    return flow(IdentityContext { *state.http_client, *state.session_vault, config, endpoints });
}

} // namespace

Result<AuthStatusReport> auth_get_status(AppState const& state, Runtime& runtime)
{
    TRY(check_sign_in_state(state));
    auto stored = state.store->get_settings().firebase_config;
    // The lambda holds its own copy of the vault's shared pointer and of the configuration, so the
    // task does not depend on the caller's references to the state staying valid.
    return run_blocking(
        runtime, "Auth status task failed: ", [vault = state.session_vault, stored]() -> Result<AuthStatusReport> {
            return get_auth_status(*vault, stored);
        });
}

Result<AuthStatusReport> auth_save_firebase_config(AppState const& state, Runtime& runtime, FirebaseConfig config)
{
    TRY(check_sign_in_state(state));
    // save_settings takes the whole record, so the current one is loaded and one field replaced;
    // starting from a blank record would reset the other settings.
    auto settings = state.store->get_settings();
    settings.firebase_config = config;
    // A failed save returns here, so a status is reported just for a configuration that was
    // stored.
    TRY(state.store->save_settings(std::move(settings)));
    return run_blocking(
        runtime, "Firebase config check failed: ", [vault = state.session_vault, config]() -> Result<AuthStatusReport> {
            return get_auth_status(*vault, config);
        });
}

Result<AuthSession> auth_continue_offline(AppState const& state, Runtime& runtime)
{
    TRY(check_sign_in_state(state));
    return run_blocking(
        runtime, "Offline session task failed: ", [vault = state.session_vault]() { return continue_offline(*vault); });
}

Result<void> auth_sign_out(AppState const& state, Runtime& runtime)
{
    TRY(check_sign_in_state(state));
    auto stored = state.store->get_settings().firebase_config;
    return run_blocking(runtime, "Sign-out task failed: ", [vault = state.session_vault, stored]() {
        // Resolves the configuration the same way as with_identity_context, so the issuer passed
        // on is the one a sign-in would use now, not merely the stored one.
        return forget_tokens_for(*vault, current_issuer(FirebaseConfig::from_env_or(stored)));
    });
}

Result<AuthSession> auth_sign_up_email(AppState const& state, std::string const& email, std::string const& password,
    std::optional<std::string> const& display_name)
{
    // Capturing by reference is fine here because the flow has finished before this function
    // returns. Moving it to run_blocking would call for copies, as in the functions above.
    return with_identity_context(state, [&](IdentityContext const& context) {
        return firebase_sign_up_email(context, email, password, display_name);
    });
}

Result<AuthSession> auth_sign_in_email(AppState const& state, std::string const& email, std::string const& password)
{
    return with_identity_context(state, [&](IdentityContext const& context) {
        return firebase_sign_in_email(context, email, password);
    });
}

Result<void> auth_resend_verification(AppState const& state)
{
    return with_identity_context(
        state, [](IdentityContext const& context) { return firebase_resend_verification(context); });
}

Result<void> auth_send_password_reset(AppState const& state, std::string const& email)
{
    return with_identity_context(
        state, [&](IdentityContext const& context) { return firebase_password_reset(context, email); });
}

Result<AuthSession> auth_refresh_session(AppState const& state)
{
    return with_identity_context(
        state, [](IdentityContext const& context) { return firebase_refresh_session(context); });
}

Result<AuthSession> auth_google_oauth_login(AppState const& state)
{
    return with_identity_context(state, [](IdentityContext const& context) {
        return firebase_google_oauth_loopback(context, open_in_system_browser);
    });
}

Result<AuthStatusReport> handle_auth_get_status(CommandInvocation& call)
{
    return auth_get_status(*TRY(call.app_state()), call.runtime);
}

Result<AuthSession> handle_auth_sign_up_email(CommandInvocation& call)
{
    // No runtime is passed on: the flow blocks the thread this handler runs on until it ends. The
    // same holds for the other handlers that leave call.runtime out.
    return auth_sign_up_email(*TRY(call.app_state()), call.args.text("email"), call.args.text("password"),
        call.args.optional_text("displayName"));
}

Result<AuthSession> handle_auth_sign_in_email(CommandInvocation& call)
{
    return auth_sign_in_email(*TRY(call.app_state()), call.args.text("email"), call.args.text("password"));
}

Result<AuthSession> handle_auth_google_oauth_login(CommandInvocation& call)
{
    return auth_google_oauth_login(*TRY(call.app_state()));
}

Result<void> handle_auth_resend_verification(CommandInvocation& call)
{
    return auth_resend_verification(*TRY(call.app_state()));
}

Result<void> handle_auth_send_password_reset(CommandInvocation& call)
{
    return auth_send_password_reset(*TRY(call.app_state()), call.args.text("email"));
}

Result<AuthSession> handle_auth_refresh_session(CommandInvocation& call)
{
    return auth_refresh_session(*TRY(call.app_state()));
}

Result<AuthSession> handle_auth_continue_offline(CommandInvocation& call)
{
    return auth_continue_offline(*TRY(call.app_state()), call.runtime);
}

Result<void> handle_auth_sign_out(CommandInvocation& call)
{
    return auth_sign_out(*TRY(call.app_state()), call.runtime);
}

Result<AuthStatusReport> handle_auth_save_firebase_config(CommandInvocation& call)
{
    // Fetched in its own statement because C++ does not fix the order in which function arguments
    // are evaluated. Without a state, the command ends here and the configuration is not taken
    // from the arguments.
    auto* state = TRY(call.app_state());
    return auth_save_firebase_config(*state, call.runtime, call.args.take_record<FirebaseConfig>("config"));
}

} // namespace dovoz
