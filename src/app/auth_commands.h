#pragma once
// The sign-in commands over the application state: each reads the settings
// afresh, forms the effective identity-service configuration and runs its
// flow. Called on the command's task; vault work that the flows do not do
// themselves goes to the blocking pool. Replies carry sessions and status
// reports, never a token.

#include "app/app_state.h"
#include "app/command_invocation.h"
#include "auth/auth_session.h"
#include "auth/firebase_config.h"
#include "platform/result.h"
#include "platform/runtime.h"

#include <optional>
#include <string>

namespace dovoz {

[[nodiscard]] Result<AuthStatusReport> auth_get_status(AppState const& state, Runtime& runtime);
[[nodiscard]] Result<AuthStatusReport> auth_save_firebase_config(
    AppState const& state, Runtime& runtime, FirebaseConfig config);
[[nodiscard]] Result<AuthSession> auth_continue_offline(AppState const& state, Runtime& runtime);
[[nodiscard]] Result<void> auth_sign_out(AppState const& state, Runtime& runtime);

[[nodiscard]] Result<AuthSession> auth_sign_up_email(AppState const& state, std::string const& email,
    std::string const& password, std::optional<std::string> const& display_name);
[[nodiscard]] Result<AuthSession> auth_sign_in_email(
    AppState const& state, std::string const& email, std::string const& password);
[[nodiscard]] Result<void> auth_resend_verification(AppState const& state);
[[nodiscard]] Result<void> auth_send_password_reset(AppState const& state, std::string const& email);
[[nodiscard]] Result<AuthSession> auth_refresh_session(AppState const& state);
// Waits, on the command's task, for the browser to come back.
[[nodiscard]] Result<AuthSession> auth_google_oauth_login(AppState const& state);

// The table's handlers of the commands above.
[[nodiscard]] Result<AuthStatusReport> handle_auth_get_status(CommandInvocation& call);
[[nodiscard]] Result<AuthSession> handle_auth_sign_up_email(CommandInvocation& call);
[[nodiscard]] Result<AuthSession> handle_auth_sign_in_email(CommandInvocation& call);
[[nodiscard]] Result<AuthSession> handle_auth_google_oauth_login(CommandInvocation& call);
[[nodiscard]] Result<void> handle_auth_resend_verification(CommandInvocation& call);
[[nodiscard]] Result<void> handle_auth_send_password_reset(CommandInvocation& call);
[[nodiscard]] Result<AuthSession> handle_auth_refresh_session(CommandInvocation& call);
[[nodiscard]] Result<AuthSession> handle_auth_continue_offline(CommandInvocation& call);
[[nodiscard]] Result<void> handle_auth_sign_out(CommandInvocation& call);
[[nodiscard]] Result<AuthStatusReport> handle_auth_save_firebase_config(CommandInvocation& call);

} // namespace dovoz
