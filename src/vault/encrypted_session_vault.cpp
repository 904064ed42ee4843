#include "vault/encrypted_session_vault.h"

namespace dovoz {

// FIXME: Read and write the encrypted vault file. Until then it holds nothing.
static Error unavailable() { return Error("The session vault is not available in this build"); }

Result<void> EncryptedLocalSessionVault::set_secret(std::string const&, std::string const&) { return unavailable(); }
Result<std::optional<std::string>> EncryptedLocalSessionVault::get_secret(std::string const&) { return std::optional<std::string> {}; }
Result<void> EncryptedLocalSessionVault::delete_secret(std::string const&) { return unavailable(); }
Result<std::vector<std::string>> EncryptedLocalSessionVault::list_configured(std::vector<std::string> const&) { return std::vector<std::string> {}; }

} // namespace dovoz
