#include "app/model_commands.h"

#include "app/catalogue_settings.h"
#include "engine/system_readiness.h"
#include "models/model_catalogue.h"

namespace dovoz {

Result<OrderedJson> handle_get_system_readiness(CommandInvocation& call)
{
    return await_blocking(call, [] { return to_json(get_system_readiness()); });
}

Result<OrderedJson> handle_list_model_artifacts(CommandInvocation& call)
{
    auto settings = catalogue_settings(*TRY(call.store()));
    return await_blocking(call, [settings, verify = call.args.boolean("verifyHashes")] {
        OrderedJson list = OrderedJson::array();
        for (auto const& spec : list_model_artifacts(settings, verify))
            list.push_back(to_json(spec));
        return list;
    });
}

Result<OrderedJson> handle_verify_model_checksum(CommandInvocation& call)
{
    auto settings = catalogue_settings(*TRY(call.store()));
    return await_blocking(call, [settings, model_id = call.args.text("modelId")]() -> Result<OrderedJson> {
        return OrderedJson(TRY(verify_model_checksum(model_id, settings)));
    });
}

} // namespace dovoz
