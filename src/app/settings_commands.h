#pragma once
// The settings commands as the table runs them, on the main thread: read
// the stored settings, save the page's settings, and choose the guard model.

#include "app/command_invocation.h"

namespace dovoz {

[[nodiscard]] Result<OrderedJson> handle_get_settings(CommandInvocation& call);
[[nodiscard]] Result<OrderedJson> handle_save_settings(CommandInvocation& call);
[[nodiscard]] Result<OrderedJson> handle_select_security_model(CommandInvocation& call);

} // namespace dovoz
