#pragma once
// The playground: classifies and decides on any artifact exactly as for a
// real prompt, logs the outcome, and sends nothing anywhere but to the guard.
// Blocking; runs in a command task.
#include "app/command_invocation.h"
#include "pipeline/security_decision.h"
#include "schema/dovoz_input.h"

namespace dovoz {

struct AppState;

// Never fails: a guard failure is a fail-closed BLOCK inside the report.
[[nodiscard]] SecurityPipelineReport inspect_security_payload(AppState const& state, DovozClassifyInput const& input);

// The table's handler.
[[nodiscard]] Result<SecurityPipelineReport> handle_inspect_security_payload(CommandInvocation& call);

} // namespace dovoz
