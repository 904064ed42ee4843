#pragma once
// The secret-store interface, implemented by the OS credential store
// (OsKeychainVault) and by the encrypted session file
// (EncryptedLocalSessionVault), with what the interface may see of a stored
// key. Implementations lock their own data and are safe to share between
// threads; calls may block, so commands run them off the main thread.

#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

// What the interface may see of one stored key: never the key itself.
struct CredentialStatus {
    std::string provider_id;                // The id exactly as it was asked for.
    bool configured { false };              // A value is stored.
    std::optional<std::string> masked_hint; // Bullets and at most the last four characters.

    bool operator==(CredentialStatus const&) const = default;
};

DOVOZ_RECORD(CredentialStatus,
    field("provider_id", &S::provider_id),
    field("configured", &S::configured),
    field("masked_hint", &S::masked_hint));

class SecretVault {
public:
    virtual ~SecretVault() = default;

    // Stores the trimmed value under the account's normalised name.
    [[nodiscard]] virtual Result<void> set_secret(std::string const& account, std::string const& value) = 0;
    // The stored value, or nullopt when none (or only blanks) is stored. The
    // caller clears the returned text with secure_clear when done with it.
    [[nodiscard]] virtual Result<std::optional<std::string>> get_secret(std::string const& account) = 0;
    // Removing an absent secret is no error.
    [[nodiscard]] virtual Result<void> delete_secret(std::string const& account) = 0;
    // One status per id, in the order given. Never fails: an id that cannot
    // be read shows as not configured.
    [[nodiscard]] virtual std::vector<CredentialStatus> list_configured(std::vector<std::string> const& provider_ids)
        = 0;
};

// The one implementation of list_configured: get_secret on the same vault
// for each id; any error reads as not configured and is dropped.
[[nodiscard]] std::vector<CredentialStatus> list_configured_with(
    SecretVault& vault, std::vector<std::string> const& provider_ids);

// The hint shown for a stored value: of the value trimmed, eight U+2022
// bullets and its last four characters when it is at least 7 bytes long,
// else four bullets.
[[nodiscard]] std::string masked_hint(std::string_view value);

// Replaces every occurrence of each trimmed secret longer than 5 bytes by
// "[API_KEY_REDACTED]", secrets in the order given, left to right.
[[nodiscard]] std::string redact_secrets_from_text(std::string_view text, std::vector<std::string> const& secrets);

} // namespace dovoz
