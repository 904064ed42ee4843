#pragma once
// The activity-log commands as the table runs them, on the main thread:
// list the log, verify its hash chain, clear it.

#include "app/command_invocation.h"

namespace dovoz {

[[nodiscard]] Result<OrderedJson> handle_list_activity_logs(CommandInvocation& call);
[[nodiscard]] Result<OrderedJson> handle_verify_audit_chain(CommandInvocation& call);
[[nodiscard]] Result<OrderedJson> handle_clear_activity_logs(CommandInvocation& call);

} // namespace dovoz
