/*
 * Runs each credential operation as a lambda on the runtime's blocking pool, with the vault held
 * by shared_ptr so it lives as long as the work. Saving or deleting a provider key then reads the
 * statuses back from the vault, so the list returned reflects what is now stored. Secrets passed
 * in are moved into the lambda and wiped when its work on them ends.
 */
#include "vault/credential_commands.h"

#include "platform/crypto.h"

#include <algorithm>
#include <exception>

namespace dovoz {

namespace {

// Clears a secret when the scope ends, however it ends.
struct ClearOnExit {
    // A reference, so the string must be declared before this guard and outlive it.
    std::string& secret;
    ~ClearOnExit() { secure_clear(secret); }
};

} // namespace

std::vector<std::string> const& credential_provider_ids()
{
    static std::vector<std::string> const ids {
        "openai", "anthropic", "gemini", "deepseek", "openrouter", "ollama", "custom_openai"
    };
    return ids;
}

SavedSecretValues::SavedSecretValues(SecretVault& vault)
{
    auto accounts = credential_provider_ids();
    accounts.emplace_back(hf_download_token_account);
    // A read error and an account without a secret are both skipped, so m_values may be shorter
    // than the account list and does not tell which account a value came from.
    for (auto const& account : accounts) {
        auto secret = vault.get_secret(account);
        if (secret.is_ok() && secret.value())
            m_values.push_back(std::move(*secret.value()));
    }
}

SavedSecretValues::~SavedSecretValues()
{
    for (auto& value : m_values)
        secure_clear(value);
}

Result<std::vector<CredentialStatus>> list_credential_statuses(std::shared_ptr<SecretVault> vault, Runtime& runtime)
{
    return run_blocking(runtime, "Credential check task failed: ",
        [vault]() -> Result<std::vector<CredentialStatus>> { return vault->list_configured(credential_provider_ids()); });
}

Result<std::vector<CredentialStatus>> save_provider_api_key(
    std::shared_ptr<SecretVault> vault, Runtime& runtime, std::string provider_id, std::string api_key)
{
    auto const& ids = credential_provider_ids();
    // Exact comparison, so "OpenAI" is refused although "openai" is listed. The key is wiped here
    // because this path never reaches the guard in the lambda.
    if (std::find(ids.begin(), ids.end(), provider_id) == ids.end()) {
        secure_clear(api_key);
        return Error("Unsupported AI provider.");
    }
    return run_blocking(runtime, "Save API key task failed: ",
        [vault, provider_id = std::move(provider_id), api_key = std::move(api_key)]() mutable
        -> Result<std::vector<CredentialStatus>> {
            {
                // The inner scope wipes the key before the statuses are listed, and also when TRY
                // returns early. The lambda is mutable because the guard needs a non-const string.
                ClearOnExit clear { api_key };
                TRY(vault->set_secret(provider_id, api_key));
            }
            return vault->list_configured(credential_provider_ids());
        });
}

Result<std::vector<CredentialStatus>> delete_provider_api_key(
    std::shared_ptr<SecretVault> vault, Runtime& runtime, std::string provider_id)
{
    return run_blocking(runtime, "Delete API key task failed: ",
        [vault, provider_id = std::move(provider_id)]() -> Result<std::vector<CredentialStatus>> {
            TRY(vault->delete_secret(provider_id));
            return vault->list_configured(credential_provider_ids());
        });
}

Result<void> save_hf_download_token(std::shared_ptr<SecretVault> vault, Runtime& runtime, std::string token)
{
    return run_blocking(runtime, "Save Hugging Face token task failed: ",
        [vault, token = std::move(token)]() mutable -> Result<void> {
            ClearOnExit clear { token };
            return vault->set_secret(std::string(hf_download_token_account), token);
        });
}

} // namespace dovoz
