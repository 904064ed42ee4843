#include "app/provider_commands.h"

#include "app/app_state.h"
#include "store/local_store.h"

namespace dovoz {

ConnectionTestResult test_provider_connection(
    AppState const& state, std::string const& provider_id, std::optional<std::string> const& custom_url)
{
    auto settings = state.store->get_settings();
    ProviderAddresses stored { settings.ollama_endpoint, settings.custom_openai_base_url };
    return test_provider_connection(*state.http_client, *state.keychain_vault, stored, provider_id, custom_url);
}

} // namespace dovoz
