/*
 * Supplies the provider commands with the application's HTTP client, keychain vault and stored
 * addresses, so a call brings only a provider id, a key or an address.
 */
#include "app/provider_commands.h"

#include "app/app_state.h"
#include "store/local_store.h"
#include "vault/credential_commands.h"

namespace dovoz {

ConnectionTestResult test_provider_connection(
    AppState const& state, std::string const& provider_id, std::optional<std::string> const& custom_url)
{
    auto settings = state.store->get_settings();
    // Both stored addresses go along whichever provider is tested; a custom address stays a
    // separate argument, so the overload called below can tell it from the stored ones.
    ProviderAddresses stored { settings.ollama_endpoint, settings.custom_openai_base_url };
    return test_provider_connection(*state.http_client, *state.keychain_vault, stored, provider_id, custom_url);
}

Result<std::vector<ProviderProfile>> handle_get_provider_catalog(CommandInvocation&) { return get_provider_catalog(); }

Result<std::vector<CredentialStatus>> handle_list_credential_statuses(CommandInvocation& call)
{
    // The vault goes in as its handle together with the runtime, not dereferenced as for the
    // connection test, because this work runs on the blocking pool.
    return list_credential_statuses(call.state->keychain_vault, call.runtime);
}

Result<std::vector<CredentialStatus>> handle_save_provider_api_key(CommandInvocation& call)
{
    return save_provider_api_key(
        call.state->keychain_vault, call.runtime, call.args.text("providerId"), call.args.text("apiKey"));
}

Result<std::vector<CredentialStatus>> handle_delete_provider_api_key(CommandInvocation& call)
{
    return delete_provider_api_key(call.state->keychain_vault, call.runtime, call.args.text("providerId"));
}

Result<ConnectionTestResult> handle_test_provider_connection(CommandInvocation& call)
{
    return test_provider_connection(*call.state, call.args.text("providerId"), call.args.optional_text("customUrl"));
}

} // namespace dovoz
