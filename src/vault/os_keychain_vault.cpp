#include "vault/os_keychain_vault.h"

namespace dovoz {

// FIXME: Store items in the Secret Service. Until then nothing is configured.
static Error unavailable() { return Error("The OS credential store is not available in this build"); }

Result<void> OsKeychainVault::set_secret(std::string const&, std::string const&) { return unavailable(); }
Result<std::optional<std::string>> OsKeychainVault::get_secret(std::string const&) { return std::optional<std::string> {}; }
Result<void> OsKeychainVault::delete_secret(std::string const&) { return unavailable(); }
Result<std::vector<std::string>> OsKeychainVault::list_configured(std::vector<std::string> const&) { return std::vector<std::string> {}; }

} // namespace dovoz
