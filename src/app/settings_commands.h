#pragma once
// The settings commands as the table runs them, on the main thread: read
// the stored settings, save the page's settings, and choose the guard model.
// Each answers the settings as stored.

#include "app/command_invocation.h"
#include "store/settings.h"

namespace dovoz {

[[nodiscard]] Result<AppSettings> handle_get_settings(CommandInvocation& call);
[[nodiscard]] Result<AppSettings> handle_save_settings(CommandInvocation& call);
[[nodiscard]] Result<AppSettings> handle_select_security_model(CommandInvocation& call);

} // namespace dovoz
