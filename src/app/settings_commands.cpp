/*
 * Gets the store from the call, then reads the settings or hands the change to the store's own
 * functions.
 */
#include "app/settings_commands.h"

#include "store/local_store.h"
#include "store/settings_rules.h"

namespace dovoz {

Result<AppSettings> handle_get_settings(CommandInvocation& call) { return TRY(call.store())->get_settings(); }

Result<AppSettings> handle_save_settings(CommandInvocation& call)
{
    // Taken first, so that a store error returns before the record is taken from the arguments.
    auto* store = TRY(call.store());
    return save_settings_command(*store, call.args.take_record<AppSettings>("settings"));
}

Result<AppSettings> handle_select_security_model(CommandInvocation& call)
{
    auto* store = TRY(call.store());
    return select_security_model(*store, call.args.text("modelName"), call.args.boolean("thirdPartyConsentAccepted"));
}

} // namespace dovoz
