#pragma once
// The Ollama commands as the table runs them, each on a command task:
// detecting the daemon, pulling a model and importing the guard model, the
// last two with "ollama-install-progress" events.

#include "app/command_invocation.h"

namespace dovoz {

[[nodiscard]] Result<OrderedJson> handle_detect_ollama(CommandInvocation& call);
[[nodiscard]] Result<OrderedJson> handle_pull_ollama_model(CommandInvocation& call);
[[nodiscard]] Result<OrderedJson> handle_import_vorsel_dovoz_model(CommandInvocation& call);

} // namespace dovoz
