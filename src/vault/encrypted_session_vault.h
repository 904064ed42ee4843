#pragma once
// The sign-in session at rest: a map of account to value, sealed with
// AES-256-GCM in "auth_session.vault" under a key derived from the random
// "auth_session.key", both owner-only files in the data directory. Building
// it touches no file; nothing is cached, every call reads the files afresh.
// Any thread: one lock serialises each whole read-modify-write.

#include "vault/secret_vault.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace dovoz {

class EncryptedLocalSessionVault final : public SecretVault {
public:
    static constexpr std::string_view key_file_name = "auth_session.key";
    static constexpr std::string_view vault_file_name = "auth_session.vault";

    explicit EncryptedLocalSessionVault(std::filesystem::path dir) : m_dir(std::move(dir)) { }

    Result<void> set_secret(std::string const& account, std::string const& value) override;
    Result<std::optional<std::string>> get_secret(std::string const& account) override;
    Result<void> delete_secret(std::string const& account) override;
    std::vector<CredentialStatus> list_configured(std::vector<std::string> const& provider_ids) override;

    [[nodiscard]] std::filesystem::path const& dir() const { return m_dir; }

private:
    using SecretMap = std::map<std::string, std::string>;

    // Callers hold m_lock.
    Result<SecretMap> load_map();
    Result<void> save_map(SecretMap const& map);

    std::filesystem::path m_dir;
    std::mutex m_lock; // Held across each read-modify-write of the vault file.
};

// The 32-byte AES key for the session vault in directory: SHA-256 of a fixed
// label and the bytes of "auth_session.key", which is created (0600) on
// first need. The caller clears the key with secure_clear.
[[nodiscard]] Result<std::vector<std::uint8_t>> load_or_create_aead_key(std::filesystem::path const& directory);

} // namespace dovoz
