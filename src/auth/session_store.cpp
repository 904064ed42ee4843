#include "auth/session_store.h"

#include "auth/identity_endpoints.h"
#include "auth/identity_service.h"
#include "platform/base64.h"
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

constexpr std::string_view token_issuer_prefix = "https://securetoken.google.com/";

// Whose a stored record is, as far as it says.
struct RecordOwner {
    enum class Kind {
        // The offline session: no service issued it.
        NoService,
        // Recorded, or claimed by the ID token of a record stored before
        // issuers were recorded.
        Service,
        // An old record whose token is the emulator's, which did not record
        // the emulator's address.
        UnnamedEmulator,
        // An old record whose token does not say whose it is.
        Unknown,
    };
    Kind kind { Kind::NoService };
    // Service: the issuer; UnnamedEmulator: its project, with no host.
    SessionIssuer issuer;
    // Unknown: why, as a clause of the status line.
    std::string reason;
};

// The JSON object that one base64url segment of a JWT holds.
std::optional<Json> jwt_segment_object(std::string_view segment)
{
    auto bytes = base64url_decode(segment);
    if (!bytes)
        return std::nullopt;
    auto parsed = parse_json_strict_without_excerpt(*bytes);
    if (parsed.is_error() || !parsed.value().is_object())
        return std::nullopt;
    return parsed.release_value();
}

// The owner an old record's ID token claims: its project where "aud" and
// "iss" agree on one. The signature is not checked, and need not be: this
// only keeps the token from every other project's and service's endpoints,
// so nothing is trusted on the strength of the claim that was not before.
// The emulator signs nothing ("alg": "none"); the service always signs.
RecordOwner claimed_owner(std::string_view id_token)
{
    auto unknown = [](std::string reason) { return RecordOwner { RecordOwner::Kind::Unknown, {}, std::move(reason) }; };
    auto first_dot = id_token.find('.');
    auto second_dot = first_dot == std::string_view::npos ? first_dot : id_token.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos || id_token.find('.', second_dot + 1) != std::string_view::npos)
        return unknown("its ID token is not a JWT");
    auto header = jwt_segment_object(id_token.substr(0, first_dot));
    auto claims = jwt_segment_object(id_token.substr(first_dot + 1, second_dot - first_dot - 1));
    if (!header || !claims)
        return unknown("its ID token's header or claims cannot be read");
    auto algorithm = string_member(*header, "alg");
    if (!algorithm || algorithm->empty())
        return unknown("its ID token names no signing algorithm");
    auto audience = string_member(*claims, "aud");
    if (!audience || audience->empty())
        return unknown("its ID token names no project");
    if (string_member(*claims, "iss") != std::string(token_issuer_prefix) + *audience)
        return unknown("its ID token's issuer is not its project's");
    auto kind = *algorithm == "none" ? RecordOwner::Kind::UnnamedEmulator : RecordOwner::Kind::Service;
    return { kind, SessionIssuer { std::move(*audience), std::nullopt }, {} };
}

RecordOwner owner_of(StoredAuthTokens const& tokens)
{
    if (tokens.issuer)
        return { RecordOwner::Kind::Service, *tokens.issuer, {} };
    if (!tokens.id_token && !tokens.refresh_token)
        return {};
    if (!tokens.id_token)
        return { RecordOwner::Kind::Unknown, {}, "it holds no ID token" };
    return claimed_owner(*tokens.id_token);
}

std::string describe(SessionIssuer const& issuer)
{
    auto project = issuer.project_id.empty() ? std::string("no project") : "project " + issuer.project_id;
    if (issuer.emulator_host)
        return "the local test emulator at " + *issuer.emulator_host + " (" + project + ")";
    return project;
}

// Whether another service, which can be named, issued the record: such a
// record stays for that service.
bool belongs_elsewhere(StoredAuthTokens const& tokens, SessionIssuer const& current)
{
    auto owner = owner_of(tokens);
    return owner.kind == RecordOwner::Kind::Service && owner.issuer != current;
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

bool is_usable_by(StoredAuthTokens const& tokens, SessionIssuer const& current)
{
    auto owner = owner_of(tokens);
    switch (owner.kind) {
    case RecordOwner::Kind::NoService:
        return true;
    case RecordOwner::Kind::Service:
        return owner.issuer == current;
    // An old emulator record goes nowhere: the service must not get it, and
    // the emulator that issued it was never recorded.
    case RecordOwner::Kind::UnnamedEmulator:
    case RecordOwner::Kind::Unknown:
        break;
    }
    return false;
}

std::string unusable_session_text(StoredAuthTokens const& tokens, SessionIssuer const& current)
{
    auto owner = owner_of(tokens);
    if (owner.kind == RecordOwner::Kind::Unknown)
        return "The saved sign-in cannot be used: " + owner.reason + "; sign in again.";
    auto whose = "The saved sign-in is for "
        + (owner.kind == RecordOwner::Kind::UnnamedEmulator
                ? "a local test emulator whose address was not recorded (" + describe(owner.issuer) + ")"
                : describe(owner.issuer));
    if (current.project_id.empty() && !current.emulator_host)
        return whose + ", and no project is configured.";
    return whose + "; sign in again for " + describe(current) + ".";
}

Result<std::optional<StoredAuthTokens>> load_tokens_for(SecretVault& vault, SessionIssuer const& current)
{
    auto stored = TRY(read_entry(vault));
    if (stored && !is_usable_by(*stored, current))
        return Error(unusable_session_text(*stored, current));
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
    // An entry that cannot be read, or that no service can use, is removed:
    // it is no one's session.
    if (auto stored = read_entry(vault); stored.is_ok() && stored.value() && belongs_elsewhere(*stored.value(), current))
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
        if (is_usable_by(*stored.value(), current))
            report.session = stored.value()->session;
        else
            report.session_elsewhere = unusable_session_text(*stored.value(), current);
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
