#pragma once
// The product's identity (its name, maker, version and default models): a
// constant document of the build, the same on every call, shown by the about
// screen and read by the agent's read-only tool. Any thread.

#include "app/command_invocation.h"
#include "platform/record.h"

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

    bool operator==(AppIdentity const&) const = default;
};

DOVOZ_RECORD(AppIdentity,
    field("company", &S::company),
    field("application_name", &S::application_name),
    field("default_agent_model", &S::default_agent_model),
    field("default_security_model", &S::default_security_model),
    field("release_stage", &S::release_stage),
    field("tagline", &S::tagline),
    field("version", &S::version),
    field("autonomous_execution_enabled", &S::autonomous_execution_enabled));

[[nodiscard]] AppIdentity get_app_identity();

// The table's handler; it takes no state.
[[nodiscard]] Result<AppIdentity> handle_get_app_identity(CommandInvocation& call);

} // namespace dovoz
