#include "app/product_identity.h"

#include "app/build_info.h"
#include "models/model_catalogue_ids.h"

namespace dovoz {

AppIdentity get_app_identity()
{
    return AppIdentity {
        .company = "Vorsel",
        .application_name = "Vorsel Doror",
        .default_agent_model = std::string(catalogue::agent_model_id),
        .default_security_model = std::string(catalogue::guard_model_id),
        .release_stage = "Developer Preview",
        .tagline = "Your AI. Your Data. Your Control.",
        .version = std::string(build::app_version),
        .autonomous_execution_enabled = false,
    };
}

OrderedJson to_json(AppIdentity const& identity)
{
    OrderedJson out = OrderedJson::object();
    out["company"] = identity.company;
    out["application_name"] = identity.application_name;
    out["default_agent_model"] = identity.default_agent_model;
    out["default_security_model"] = identity.default_security_model;
    out["release_stage"] = identity.release_stage;
    out["tagline"] = identity.tagline;
    out["version"] = identity.version;
    out["autonomous_execution_enabled"] = identity.autonomous_execution_enabled;
    return out;
}

Result<OrderedJson> handle_get_app_identity(CommandInvocation&) { return to_json(get_app_identity()); }

} // namespace dovoz
