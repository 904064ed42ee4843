#pragma once
// The sign-in session in an encrypted owner-only file in the data directory.
// Building it touches no file.

#include "vault/secret_vault.h"

#include <filesystem>
#include <mutex>

namespace dovoz {

class EncryptedLocalSessionVault final : public SecretVault {
public:
    explicit EncryptedLocalSessionVault(std::filesystem::path data_dir) : m_data_dir(std::move(data_dir)) { }

    Result<void> set_secret(std::string const& account, std::string const& secret) override;
    Result<std::optional<std::string>> get_secret(std::string const& account) override;
    Result<void> delete_secret(std::string const& account) override;
    Result<std::vector<std::string>> list_configured(std::vector<std::string> const& accounts) override;

    [[nodiscard]] std::filesystem::path const& data_dir() const { return m_data_dir; }

private:
    std::filesystem::path m_data_dir;
    std::mutex m_mutex; // Held across each read-modify-write of the vault file.
};

} // namespace dovoz
