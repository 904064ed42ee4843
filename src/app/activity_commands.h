#pragma once
// The activity-log commands as the table runs them, on the main thread:
// list the log (newest first), verify its hash chain, clear it.

#include "app/command_invocation.h"
#include "store/activity_entry.h"

#include <vector>

namespace dovoz {

[[nodiscard]] Result<std::vector<SecurityActivityEntry>> handle_list_activity_logs(CommandInvocation& call);
[[nodiscard]] Result<bool> handle_verify_audit_chain(CommandInvocation& call);
[[nodiscard]] Result<void> handle_clear_activity_logs(CommandInvocation& call);

} // namespace dovoz
