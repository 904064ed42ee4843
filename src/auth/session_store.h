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

// Whether current may use the stored record. The offline session (which
// holds no token) may be used everywhere, a record with its issuer only by
// that issuer. A record stored before issuers were recorded goes by its ID
// token's claims: it is used only where "aud", and "iss" as
// https://securetoken.google.com/<aud>, name current's project on the
// service itself; nowhere when the token is the emulator's (unsigned, "alg":
// "none"), since that emulator's address was never recorded, or when the
// claims cannot be read.
[[nodiscard]] bool is_usable_by(StoredAuthTokens const& tokens, SessionIssuer const& current);

// The one line saying why current may not use the stored record: the
// service it belongs to, and that signing in again is needed here; or why
// its ID token does not say whose it is.
[[nodiscard]] std::string unusable_session_text(StoredAuthTokens const& tokens, SessionIssuer const& current);

// The stored session when current may use it; nothing when none is stored;
// unusable_session_text when current may not use it; else as load_tokens.
[[nodiscard]] Result<std::optional<StoredAuthTokens>> load_tokens_for(
    SecretVault& vault, SessionIssuer const& current);

// Removes the stored session; an absent one is no error.
[[nodiscard]] Result<void> forget_tokens(SecretVault& vault);

// Sign-out for current: removes the stored entry unless another service,
// which the record names, issued it: that session stays for that service.
// Nothing stored is no error.
[[nodiscard]] Result<void> forget_tokens_for(SecretVault& vault, SessionIssuer const& current);

// The service that the calls go to now: the effective project, and the
// emulator that FIREBASE_AUTH_EMULATOR_HOST names (none when it is unset or
// refused, since a refused address gets no call).
[[nodiscard]] SessionIssuer current_issuer(FirebaseConfig const& effective_config);

// The status from the effective form of stored_config and the stored session;
// an unreadable or corrupt entry reports signed out, and so does a record
// current may not use, with unusable_session_text. Never fails.
[[nodiscard]] AuthStatusReport get_auth_status(SecretVault& vault, FirebaseConfig const& stored_config);

// The offline local session starting at now_ms: no tokens, 30 days long.
[[nodiscard]] AuthSession offline_local_session(std::int64_t now_ms);

// Builds the offline session now and stores it in place of any other.
[[nodiscard]] Result<AuthSession> continue_offline(SecretVault& vault);

} // namespace dovoz
