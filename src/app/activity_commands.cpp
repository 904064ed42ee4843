/*
 * Forwards the activity-log commands to the local store; when call.store() fails, TRY returns that
 * error and the store method is not reached.
 */
#include "app/activity_commands.h"

#include "store/local_store.h"

namespace dovoz {

Result<std::vector<SecurityActivityEntry>> handle_list_activity_logs(CommandInvocation& call)
{
    return TRY(call.store())->list_activity();
}

Result<bool> handle_verify_audit_chain(CommandInvocation& call) { return TRY(call.store())->verify_log_chain(); }

Result<void> handle_clear_activity_logs(CommandInvocation& call) { return TRY(call.store())->clear_activity_logs(); }

} // namespace dovoz
