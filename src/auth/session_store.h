#pragma once
// The one stored sign-in session: the entry "auth_firebase_session" of the
// session vault, read and written only through these functions. Every write
// of the entry (sign-in, refresh, offline session, sign-out) is serialised
// by one process-wide lock, so a refresh can check that the session it read
// is still the stored one before it writes. Calls block on the vault's
// files; commands run them off the main thread.

#include "auth/auth_session.h"
#include "auth/firebase_config.h"
#include "platform/result.h"
#include "vault/secret_vault.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace dovoz {

inline constexpr std::string_view auth_session_account = "auth_firebase_session";

// Stores tokens in place of whatever session was stored.
[[nodiscard]] Result<void> persist_tokens(SecretVault& vault, StoredAuthTokens const& tokens);

// Stores replacement only while the stored session still equals read (the
// record the caller loaded before going to the network); otherwise nothing
// is written and the answer says the session changed.
[[nodiscard]] Result<void> persist_tokens_if_unchanged(
    SecretVault& vault, StoredAuthTokens const& read, StoredAuthTokens const& replacement);

// The stored session; nothing when none is stored; the vault's error text
// when it cannot be read; "Corrupted keychain session entry; please sign in
// again." when the entry does not decode.
[[nodiscard]] Result<std::optional<StoredAuthTokens>> load_tokens(SecretVault& vault);

// Whether current may use the stored record: the offline session (which
// holds no token) everywhere; a record stored before issuers were recorded
// counts as issued by current's project on the identity service itself, so
// the emulator never gets it; any other only by its own issuer.
[[nodiscard]] bool is_issued_by(StoredAuthTokens const& tokens, SessionIssuer const& current);

// The one line saying that the stored record belongs to a service other
// than current, and that signing in again is needed here.
[[nodiscard]] std::string other_service_text(StoredAuthTokens const& tokens, SessionIssuer const& current);

// The stored session when current may use it; nothing when none is stored;
// other_service_text when another service issued it; else as load_tokens.
[[nodiscard]] Result<std::optional<StoredAuthTokens>> load_tokens_for(
    SecretVault& vault, SessionIssuer const& current);

// Removes the stored session; an absent one is no error.
[[nodiscard]] Result<void> forget_tokens(SecretVault& vault);

// Sign-out for current: removes the stored entry unless another service
// issued it, whose session stays for that service. Nothing stored is no error.
[[nodiscard]] Result<void> forget_tokens_for(SecretVault& vault, SessionIssuer const& current);

// The service that the calls go to now: the effective project, and the
// emulator that FIREBASE_AUTH_EMULATOR_HOST names (none when it is unset or
// refused, since a refused address gets no call).
[[nodiscard]] SessionIssuer current_issuer(FirebaseConfig const& effective_config);

// The status from the effective form of stored_config and the stored session;
// an unreadable or corrupt entry, and one that another service issued,
// report signed out. Never fails.
[[nodiscard]] AuthStatusReport get_auth_status(SecretVault& vault, FirebaseConfig const& stored_config);

// The offline local session starting at now_ms: no tokens, 30 days long.
[[nodiscard]] AuthSession offline_local_session(std::int64_t now_ms);

// Builds the offline session now and stores it in place of any other.
[[nodiscard]] Result<AuthSession> continue_offline(SecretVault& vault);

} // namespace dovoz
