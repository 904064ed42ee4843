/*
 * Reads the endpoint from the stored settings and hands it on with the state's HTTP client, or for
 * the import with the call's runtime.
 */
#include "app/ollama_commands.h"

#include "ollama/ollama_detection.h"
#include "ollama/ollama_install.h"
#include "store/local_store.h"

namespace dovoz {

Result<OllamaStatus> handle_detect_ollama(CommandInvocation& call)
{
    // The store is needed even when an override is given: if it cannot be had, the command fails
    // here.
    auto* store = TRY(call.store());
    // The override when given (an empty text included), otherwise the stored endpoint.
    auto override_endpoint = call.args.optional_text("endpointOverride");
    auto endpoint = override_endpoint ? *override_endpoint : store->get_settings().ollama_endpoint;
    return detect_ollama_status(*call.state->http_client, endpoint);
}

Result<void> handle_pull_ollama_model(CommandInvocation& call)
{
    // The pull takes no override from the page, only the stored endpoint; a store error returns
    // before the pull starts.
    auto settings = TRY(call.store())->get_settings();
    return pull_ollama_model(*call.state->http_client, call.events, settings.ollama_endpoint, call.args.text("model"),
        call.args.boolean("userConsented"));
}

Result<std::string> handle_import_vorsel_dovoz_model(CommandInvocation& call)
{
    auto settings = TRY(call.store())->get_settings();
    return import_vorsel_dovoz_model(call.runtime, call.events, settings.ollama_endpoint,
        call.args.boolean("userConsented"), default_guard_import_locations());
}

} // namespace dovoz
