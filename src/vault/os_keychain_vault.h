#pragma once
// Provider keys in the OS credential store (the Secret Service on Linux).

#include "vault/secret_vault.h"

namespace dovoz {

class OsKeychainVault final : public SecretVault {
public:
    Result<void> set_secret(std::string const& account, std::string const& secret) override;
    Result<std::optional<std::string>> get_secret(std::string const& account) override;
    Result<void> delete_secret(std::string const& account) override;
    Result<std::vector<std::string>> list_configured(std::vector<std::string> const& accounts) override;
};

} // namespace dovoz
