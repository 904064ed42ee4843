/*
 * Runs the readiness report, the model listing and the checksum check through await_blocking, the
 * last two with catalogue settings taken from the store beforehand.
 */
#include "app/model_commands.h"

#include "app/catalogue_settings.h"

namespace dovoz {

Result<SystemReadinessReport> handle_get_system_readiness(CommandInvocation& call)
{
    return await_blocking(call, [] { return get_system_readiness(); });
}

Result<std::vector<ModelArtifactSpec>> handle_list_model_artifacts(CommandInvocation& call)
{
    auto settings = catalogue_settings(*TRY(call.store()));
    // Settings and flag are captured by value, so the closure touches neither the store nor the
    // call's arguments when it runs.
    return await_blocking(call, [settings, verify = call.args.boolean("verifyHashes")] {
        return list_model_artifacts(settings, verify);
    });
}

Result<std::string> handle_verify_model_checksum(CommandInvocation& call)
{
    auto settings = catalogue_settings(*TRY(call.store()));
    return await_blocking(
        call, [settings, model_id = call.args.text("modelId")] { return verify_model_checksum(model_id, settings); });
}

} // namespace dovoz
