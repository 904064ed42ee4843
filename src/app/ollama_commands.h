#pragma once
// The Ollama commands as the table runs them, each on a command task:
// detecting the daemon, pulling a model and importing the guard model, the
// last two with "ollama-install-progress" events.

#include "app/command_invocation.h"
#include "ollama/ollama_detection.h"

#include <string>

namespace dovoz {

[[nodiscard]] Result<OllamaStatus> handle_detect_ollama(CommandInvocation& call);
[[nodiscard]] Result<void> handle_pull_ollama_model(CommandInvocation& call);
// Answers the exporter's standard output.
[[nodiscard]] Result<std::string> handle_import_vorsel_dovoz_model(CommandInvocation& call);

} // namespace dovoz
