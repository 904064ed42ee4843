#pragma once
// A SecretVault in memory, for tests of the code that reads provider keys.
// Accounts are named as the real vaults name them ("api_key:" + the trimmed,
// lower-cased id). Can be told to fail every read. Any thread.

#include "vault/secret_vault.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace dovoz::testing {

class MemoryVault final : public SecretVault {
public:
    Result<void> set_secret(std::string const& account, std::string const& value) override;
    Result<std::optional<std::string>> get_secret(std::string const& account) override;
    Result<void> delete_secret(std::string const& account) override;
    std::vector<CredentialStatus> list_configured(std::vector<std::string> const& provider_ids) override;

    // Every later get_secret fails with this text; nullopt reads again.
    void fail_reads_with(std::optional<std::string> error);
    [[nodiscard]] std::size_t read_count() const;

private:
    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    std::map<std::string, std::string> m_secrets;
    std::optional<std::string> m_read_error;
    std::size_t m_reads { 0 };
};

} // namespace dovoz::testing
