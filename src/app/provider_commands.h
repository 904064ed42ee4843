#pragma once
// The provider connection test as the commands run it: with the
// application's client, keychain vault and stored addresses. Blocking; call
// it from a command task.

#include "app/command_invocation.h"
#include "providers/connection_probe.h"
#include "providers/provider_catalog.h"
#include "vault/secret_vault.h"

#include <optional>
#include <string>
#include <vector>

namespace dovoz {

struct AppState;

[[nodiscard]] ConnectionTestResult test_provider_connection(
    AppState const& state, std::string const& provider_id, std::optional<std::string> const& custom_url);

// The table's handlers of the provider catalogue, the provider keys in the
// keychain (their vault work on the blocking pool) and the connection test.
[[nodiscard]] Result<std::vector<ProviderProfile>> handle_get_provider_catalog(CommandInvocation& call);
[[nodiscard]] Result<std::vector<CredentialStatus>> handle_list_credential_statuses(CommandInvocation& call);
[[nodiscard]] Result<std::vector<CredentialStatus>> handle_save_provider_api_key(CommandInvocation& call);
[[nodiscard]] Result<std::vector<CredentialStatus>> handle_delete_provider_api_key(CommandInvocation& call);
[[nodiscard]] Result<ConnectionTestResult> handle_test_provider_connection(CommandInvocation& call);

} // namespace dovoz
