#pragma once
// The local-model commands as the table runs them, each on a command task:
// the host's readiness, the catalogue's model files and their checksums.
// Their host tools and hashing run on the blocking pool.

#include "app/command_invocation.h"

namespace dovoz {

[[nodiscard]] Result<OrderedJson> handle_get_system_readiness(CommandInvocation& call);
[[nodiscard]] Result<OrderedJson> handle_list_model_artifacts(CommandInvocation& call);
[[nodiscard]] Result<OrderedJson> handle_verify_model_checksum(CommandInvocation& call);

} // namespace dovoz
