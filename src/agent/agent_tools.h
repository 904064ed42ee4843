#pragma once
// The tools offered to the built-in agent model: the providers a tool may
// name and the function-tool schemas its prompt lists. Pure; any thread.

#include "platform/json.h"

#include <array>
#include <string_view>

namespace dovoz {

// The providers a tool may name: every provider but the built-in agent, in
// catalogue order.
inline constexpr std::array<std::string_view, 7> AGENT_TOOL_PROVIDER_IDS
    = { "openai", "anthropic", "gemini", "deepseek", "openrouter", "ollama", "custom_openai" };

// The eight function-tool schemas, keys in byte order. Never fails.
[[nodiscard]] Json agent_tool_definitions();

} // namespace dovoz
