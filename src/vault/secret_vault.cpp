/*
 * Holds what the vaults have in common: the status listing, the hint shown for a stored value, and
 * the removal of secrets from text. The listing asks the vault for each secret in full, keeps only
 * its hint and wipes the secret before going on to the next id.
 */
#include "vault/secret_vault.h"

#include "platform/crypto.h"
#include "platform/unicode_text.h"
#include "platform/utf8_text.h"

namespace dovoz {

std::string masked_hint(std::string_view value)
{
    static constexpr std::string_view bullet = "\u2022";
    auto trimmed = trim_unicode_white_space(value);
    std::string hint;
    // The length is counted in bytes after trimming: "abcdefg" (7) shows bullets and "defg",
    // "abcdef" (6) only four bullets.
    if (trimmed.size() >= 7) {
        for (int i = 0; i < 8; ++i)
            hint += bullet;
        hint += utf8_suffix(trimmed, 4);
    } else {
        for (int i = 0; i < 4; ++i)
            hint += bullet;
    }
    return hint;
}

std::vector<CredentialStatus> list_configured_with(SecretVault& vault, std::vector<std::string> const& provider_ids)
{
    std::vector<CredentialStatus> statuses;
    statuses.reserve(provider_ids.size());
    for (auto const& id : provider_ids) {
        CredentialStatus status { id, false, std::nullopt };
        auto secret = vault.get_secret(id);
        if (secret.is_ok() && secret.value().has_value()) {
            status.configured = true;
            status.masked_hint = masked_hint(*secret.value());
            secure_clear(*secret.value());
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
}

std::string redact_secrets_from_text(std::string_view text, std::vector<std::string> const& secrets)
{
    static constexpr std::string_view marker = "[API_KEY_REDACTED]";
    std::string current(text);
    for (auto const& secret : secrets) {
        auto needle = trim_unicode_white_space(secret);
        // The length test also drops an empty needle, which find would match at once without from
        // ever advancing.
        if (needle.size() <= 5 || current.find(needle) == std::string::npos)
            continue;
        std::string replaced;
        replaced.reserve(current.size());
        std::size_t from = 0;
        // The search runs on the old text, so an inserted marker is not scanned again for the same
        // secret.
        for (auto at = current.find(needle); at != std::string::npos; at = current.find(needle, from)) {
            replaced.append(current, from, at - from);
            replaced += marker;
            from = at + needle.size();
        }
        replaced.append(current, from, std::string::npos);
        // The text held the secret; clear it before letting it go.
        secure_clear(current);
        current = std::move(replaced);
    }
    return current;
}

} // namespace dovoz
