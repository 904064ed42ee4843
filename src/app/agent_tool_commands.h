#pragma once
// The command that runs one read-only agent tool when the user clicks to run
// a validated proposal. Write tools are never run here. Blocks (a provider
// test may wait on the network); call it from a command task.

#include "app/command_invocation.h"
#include "platform/json.h"
#include "platform/result.h"

#include <string>

namespace dovoz {

struct AppState;

// Runs one of the six read-only tools; the result object has its keys in
// byte order. Fails with the text the interface shows under the proposal.
[[nodiscard]] Result<Json> execute_approved_read_tool(
    AppState const& state, std::string const& tool_name, Json const& arguments, bool explicit_user_click);

// The table's handler. Its answer is the tool's result, a different shape for
// each tool, so the contract describes it as JSON.
[[nodiscard]] Result<Json> handle_execute_approved_read_tool(CommandInvocation& call);

} // namespace dovoz
