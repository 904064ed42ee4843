#include "auth/session_store.h"

#include "auth/identity_endpoints.h"
#include "platform/crypto.h"
#include "platform/elapsed.h"

#include <mutex>

namespace dovoz {

namespace {

constexpr std::string_view corrupted_entry_text = "Corrupted keychain session entry; please sign in again.";
constexpr std::int64_t offline_session_ms = 2'592'000'000; // 30 days

// Held by every writer of the entry, across a refresh's check and write.
std::mutex& session_write_lock()
{
    static std::mutex lock;
    return lock;
}

// The entry's text as the vault keeps it, cleared from memory after use.
struct EntryText {
    std::optional<std::string> text;
    ~EntryText()
    {
        if (text)
            secure_clear(*text);
    }
};

Result<std::optional<StoredAuthTokens>> read_entry(SecretVault& vault)
{
    EntryText entry { TRY(vault.get_secret(std::string(auth_session_account))) };
    if (!entry.text)
        return std::optional<StoredAuthTokens> {};
    auto decoded = stored_tokens_from_text(*entry.text);
    if (decoded.is_error())
        return Error(std::string(corrupted_entry_text));
    return std::optional<StoredAuthTokens> { decoded.release_value() };
}

// A record stored before issuers were recorded counts as the configured
// project's on the identity service itself.
SessionIssuer effective_issuer(StoredAuthTokens const& tokens, SessionIssuer const& current)
{
    return tokens.issuer.value_or(SessionIssuer { current.project_id, std::nullopt });
}

std::string describe(SessionIssuer const& issuer)
{
    auto project = issuer.project_id.empty() ? std::string("no project") : "project " + issuer.project_id;
    if (issuer.emulator_host)
        return "the local test emulator at " + *issuer.emulator_host + " (" + project + ")";
    return project;
}

Result<void> write_entry(SecretVault& vault, StoredAuthTokens const& tokens)
{
    auto text = stored_tokens_to_text(tokens);
    auto stored = vault.set_secret(std::string(auth_session_account), text);
    secure_clear(text);
    return stored;
}

} // namespace

Result<void> persist_tokens(SecretVault& vault, StoredAuthTokens const& tokens)
{
    std::lock_guard lock(session_write_lock());
    return write_entry(vault, tokens);
}

Result<void> persist_tokens_if_unchanged(
    SecretVault& vault, StoredAuthTokens const& read, StoredAuthTokens const& replacement)
{
    std::lock_guard lock(session_write_lock());
    auto current = TRY(read_entry(vault));
    if (!current || *current != read)
        return Error("The session changed while it was being refreshed; the refreshed session was not saved.");
    return write_entry(vault, replacement);
}

Result<std::optional<StoredAuthTokens>> load_tokens(SecretVault& vault) { return read_entry(vault); }

bool is_issued_by(StoredAuthTokens const& tokens, SessionIssuer const& current)
{
    if (!tokens.issuer && !tokens.id_token && !tokens.refresh_token)
        return true;
    return effective_issuer(tokens, current) == current;
}

std::string other_service_text(StoredAuthTokens const& tokens, SessionIssuer const& current)
{
    auto stored = "The saved sign-in is for " + describe(effective_issuer(tokens, current));
    if (current.project_id.empty() && !current.emulator_host)
        return stored + ", and no project is configured.";
    return stored + "; sign in again for " + describe(current) + ".";
}

Result<std::optional<StoredAuthTokens>> load_tokens_for(SecretVault& vault, SessionIssuer const& current)
{
    auto stored = TRY(read_entry(vault));
    if (stored && !is_issued_by(*stored, current))
        return Error(other_service_text(*stored, current));
    return stored;
}

Result<void> forget_tokens(SecretVault& vault)
{
    std::lock_guard lock(session_write_lock());
    return vault.delete_secret(std::string(auth_session_account));
}

Result<void> forget_tokens_for(SecretVault& vault, SessionIssuer const& current)
{
    std::lock_guard lock(session_write_lock());
    // An entry that cannot be read is removed: it is no one's session.
    if (auto stored = read_entry(vault); stored.is_ok() && stored.value() && !is_issued_by(*stored.value(), current))
        return {};
    return vault.delete_secret(std::string(auth_session_account));
}

SessionIssuer current_issuer(FirebaseConfig const& effective_config)
{
    SessionIssuer issuer { effective_config.project_id, std::nullopt };
    if (auto host = identity_emulator_host(); host.is_ok())
        issuer.emulator_host = host.value();
    return issuer;
}

AuthStatusReport get_auth_status(SecretVault& vault, FirebaseConfig const& stored_config)
{
    auto config = FirebaseConfig::from_env_or(stored_config);
    auto current = current_issuer(config);

    AuthStatusReport report;
    if (auto stored = read_entry(vault); stored.is_ok() && stored.value()) {
        if (is_issued_by(*stored.value(), current))
            report.session = stored.value()->session;
        else
            report.session_elsewhere = other_service_text(*stored.value(), current);
    }
    report.signed_in = report.session.has_value();
    report.email_auth_configured = config.is_email_auth_configured();
    report.google_oauth_configured = config.is_google_oauth_configured();
    report.missing_fields = config.missing_email_fields();
    if (config.auth_domain.empty() && config.google_client_id.empty())
        report.missing_fields.emplace_back("Firebase Auth Domain or Google OAuth Client ID");
    report.config_preview = {
        config.project_id,
        config.auth_domain,
        config.app_id,
        !config.google_client_id.empty(),
        !config.api_key.empty(),
    };
    // A refused address sends nothing, so no emulator is in use; the calls say why.
    report.identity_emulator_host = current.emulator_host;
    return report;
}

AuthSession offline_local_session(std::int64_t now_ms)
{
    AuthSession session;
    session.uid = "local-preview-offline";
    // The reserved .invalid domain receives no mail.
    session.email = "offline@local-device.invalid";
    session.display_name = "Local-Only Developer Preview";
    session.email_verified = false;
    session.provider_id = "offline_local";
    session.expires_at_ms = now_ms + offline_session_ms;
    session.signed_in_at_ms = now_ms;
    session.offline_local_only = true;
    return session;
}

Result<AuthSession> continue_offline(SecretVault& vault)
{
    StoredAuthTokens tokens { offline_local_session(unix_now_ms()), std::nullopt, std::nullopt, std::nullopt };
    TRY(persist_tokens(vault, tokens));
    return tokens.session;
}

} // namespace dovoz
