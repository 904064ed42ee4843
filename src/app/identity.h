#pragma once
// The product identity and the built-in benchmark report: constant documents
// of the build, the same on every call. Any thread.

#include "app/command_invocation.h"
#include "platform/json.h"

#include <string>

namespace dovoz {

struct AppIdentity {
    std::string company;
    std::string application_name;
    std::string default_agent_model;
    std::string default_security_model;
    std::string release_stage;
    std::string tagline;
    std::string version;
    bool autonomous_execution_enabled { false };
};

[[nodiscard]] AppIdentity get_app_identity();
[[nodiscard]] OrderedJson to_json(AppIdentity const& identity);

// The evaluation report of the guard and agent models.
[[nodiscard]] OrderedJson benchmark_report();

// The table's handlers of the two documents; neither takes the state.
[[nodiscard]] Result<OrderedJson> handle_get_app_identity(CommandInvocation& call);
[[nodiscard]] Result<OrderedJson> handle_get_benchmark_report(CommandInvocation& call);

} // namespace dovoz
