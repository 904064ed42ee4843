/*
 * Builds the identity from fixed texts, the catalogue's model ids and the build's version, so ids
 * and version follow those constants.
 */
#include "app/product_identity.h"

#include "app/build_info.h"
#include "models/model_catalogue_ids.h"

namespace dovoz {

AppIdentity get_app_identity()
{
    // Designated initialisers must keep the order in which AppIdentity declares its fields, or
    // this does not compile.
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

Result<AppIdentity> handle_get_app_identity(CommandInvocation&) { return get_app_identity(); }

} // namespace dovoz
