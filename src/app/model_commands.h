#pragma once
// The local-model commands as the table runs them, each on a command task:
// the host's readiness, the catalogue's model files and their checksums.
// Their host tools and hashing run on the blocking pool.

#include "app/command_invocation.h"
#include "engine/system_readiness.h"
#include "models/model_catalogue.h"

#include <string>
#include <vector>

namespace dovoz {

[[nodiscard]] Result<SystemReadinessReport> handle_get_system_readiness(CommandInvocation& call);
[[nodiscard]] Result<std::vector<ModelArtifactSpec>> handle_list_model_artifacts(CommandInvocation& call);
// The file's digest when it matches the expected file.
[[nodiscard]] Result<std::string> handle_verify_model_checksum(CommandInvocation& call);

} // namespace dovoz
