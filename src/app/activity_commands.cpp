#include "app/activity_commands.h"

#include "store/local_store.h"

namespace dovoz {

Result<OrderedJson> handle_list_activity_logs(CommandInvocation& call)
{
    auto out = OrderedJson::array();
    for (auto const& entry : TRY(call.store())->list_activity())
        out.push_back(to_json(entry));
    return out;
}

Result<OrderedJson> handle_verify_audit_chain(CommandInvocation& call)
{
    return TRY(call.store())->verify_log_chain();
}

Result<OrderedJson> handle_clear_activity_logs(CommandInvocation& call)
{
    TRY(TRY(call.store())->clear_activity_logs());
    return nullptr;
}

} // namespace dovoz
