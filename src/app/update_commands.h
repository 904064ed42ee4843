#pragma once
// The two update commands as the dispatcher calls them, on a command task's
// worker: check_all_updates never fails once its argument has decoded;
// apply_channel_update_cmd answers the applied release or the sentence that
// says why nothing was applied.

#include "app/app_state.h"
#include "app/command_invocation.h"
#include "platform/result.h"
#include "updater/update_apply.h"
#include "updater/update_check.h"

#include <optional>
#include <string>

namespace dovoz {

[[nodiscard]] Result<UpdateCheckReport> check_all_updates(AppState const& state,
    std::optional<std::string> const& endpoint_override);

[[nodiscard]] Result<ChannelApplyResult> apply_channel_update_cmd(AppState const& state, std::string const& channel,
    std::optional<std::string> const& endpoint_override, std::optional<bool> auto_open);

// The table's handlers of the two.
[[nodiscard]] Result<UpdateCheckReport> handle_check_all_updates(CommandInvocation& call);
[[nodiscard]] Result<ChannelApplyResult> handle_apply_channel_update_cmd(CommandInvocation& call);

} // namespace dovoz
