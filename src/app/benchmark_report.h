#pragma once
// The built-in evaluation report of the guard and agent models: a constant
// document of the build, the same on every call, shown by the benchmarks
// screen. Any thread.

#include "app/command_invocation.h"
#include "platform/json.h"

namespace dovoz {

[[nodiscard]] OrderedJson benchmark_report();

// The table's handler; it takes no state.
[[nodiscard]] Result<OrderedJson> handle_get_benchmark_report(CommandInvocation& call);

} // namespace dovoz
