#pragma once
// The tools offered to the built-in agent model, and the command that runs
// one read-only tool when the user clicks to run a validated proposal. Write
// tools are never run here. The command blocks (a provider test may wait on
// the network); call it from a command task.

#include "platform/json.h"
#include "platform/result.h"

#include <array>
#include <string>
#include <string_view>

namespace dovoz {

struct AppState;

// The providers a tool may name: every provider but the built-in agent, in
// catalogue order.
inline constexpr std::array<std::string_view, 7> AGENT_TOOL_PROVIDER_IDS
    = { "openai", "anthropic", "gemini", "deepseek", "openrouter", "ollama", "custom_openai" };

// The eight function-tool schemas, keys in byte order. Never fails.
[[nodiscard]] Json agent_tool_definitions();

// Runs one of the six read-only tools; the result object has its keys in
// byte order. Fails with the text the interface shows under the proposal.
[[nodiscard]] Result<Json> execute_approved_read_tool(
    AppState const& state, std::string const& tool_name, Json const& arguments, bool explicit_user_click);

} // namespace dovoz
