#pragma once
// The four credential commands. Each runs inside its command task and hands
// its credential-store work to the runtime's blocking pool, then waits for
// it. Results are status lists (never a key) or null.

#include "platform/json.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "vault/secret_vault.h"

#include <memory>
#include <string>
#include <vector>

namespace dovoz {

// The seven provider ids whose keys the interface manages, in the order of
// every status list.
[[nodiscard]] std::vector<std::string> const& credential_provider_ids();

// The account of the model-hub download token.
inline constexpr std::string_view hf_download_token_account = "huggingface_download_token";

// Every provider key and the model-hub token the vault holds, read once, for
// removing them by value (redact_secrets_from_text) from text about to be
// shown or stored. A value that cannot be read is left out. Blocking: each
// is one credential-store read. The values are cleared when it goes.
class SavedSecretValues {
public:
    explicit SavedSecretValues(SecretVault& vault);
    ~SavedSecretValues();
    SavedSecretValues(SavedSecretValues const&) = delete;
    SavedSecretValues& operator=(SavedSecretValues const&) = delete;

    [[nodiscard]] std::vector<std::string> const& values() const { return m_values; }

private:
    std::vector<std::string> m_values;
};

// Each answers the status of the seven provider keys, in credential_provider_ids() order.
[[nodiscard]] Result<std::vector<CredentialStatus>> list_credential_statuses(
    std::shared_ptr<SecretVault> vault, Runtime& runtime);

// providerId must be exactly one of the seven ids. The key is cleared from
// memory once stored.
[[nodiscard]] Result<std::vector<CredentialStatus>> save_provider_api_key(
    std::shared_ptr<SecretVault> vault, Runtime& runtime, std::string provider_id, std::string api_key);

// Any id the account rule accepts, in any case and with surrounding blanks.
[[nodiscard]] Result<std::vector<CredentialStatus>> delete_provider_api_key(
    std::shared_ptr<SecretVault> vault, Runtime& runtime, std::string provider_id);

[[nodiscard]] Result<void> save_hf_download_token(
    std::shared_ptr<SecretVault> vault, Runtime& runtime, std::string token);

} // namespace dovoz
