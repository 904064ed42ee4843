#pragma once
// The product's identity (its name, maker, version and default models): a
// constant document of the build, the same on every call, shown by the about
// screen and read by the agent's read-only tool. Any thread.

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

// The table's handler; it takes no state.
[[nodiscard]] Result<OrderedJson> handle_get_app_identity(CommandInvocation& call);

} // namespace dovoz
