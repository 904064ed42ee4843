#pragma once
// Provider API keys and the model-hub download token in the OS credential
// store (the Secret Service on Linux), as items of the service
// "com.vorsel.dovoz" and the account "api_key:" + the normalised id. Holds
// nothing in memory. Any thread; every call to the store is serialised by
// one process-wide lock, and reads never unlock the store or prompt.

#include "vault/secret_vault.h"

#include <mutex>
#include <string_view>

namespace dovoz {

class OsKeychainVault final : public SecretVault {
public:
    static constexpr std::string_view service_name = "com.vorsel.dovoz";

    // The account both vaults store an id under: the id trimmed and ASCII
    // lower-cased, non-empty, only ASCII letters, digits, "-" and "_", after
    // "api_key:". Anything else is "invalid provider identifier".
    [[nodiscard]] static Result<std::string> normalize_account(std::string_view id);

    Result<void> set_secret(std::string const& account, std::string const& value) override;
    Result<std::optional<std::string>> get_secret(std::string const& account) override;
    Result<void> delete_secret(std::string const& account) override;
    std::vector<CredentialStatus> list_configured(std::vector<std::string> const& provider_ids) override;
};

// Serialises every call to the OS credential store in the process.
extern std::mutex KEYCHAIN_LOCK;

} // namespace dovoz
