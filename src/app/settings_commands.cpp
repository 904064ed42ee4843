#include "app/settings_commands.h"

#include "store/local_store.h"
#include "store/settings_rules.h"

namespace dovoz {

namespace {

Result<OrderedJson> settings_reply(Result<AppSettings> settings)
{
    auto stored = TRY(std::move(settings));
    return to_json(stored);
}

} // namespace

Result<OrderedJson> handle_get_settings(CommandInvocation& call) { return to_json(TRY(call.store())->get_settings()); }

Result<OrderedJson> handle_save_settings(CommandInvocation& call)
{
    auto* store = TRY(call.store());
    return settings_reply(save_settings_command(*store, call.args.take_record<AppSettings>("settings")));
}

Result<OrderedJson> handle_select_security_model(CommandInvocation& call)
{
    auto* store = TRY(call.store());
    return settings_reply(select_security_model(
        *store, call.args.text("modelName"), call.args.boolean("thirdPartyConsentAccepted")));
}

} // namespace dovoz
