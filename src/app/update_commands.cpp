/*
 * Runs the update check and the channel update for the command dispatcher. Each handler takes the
 * application state and the decoded arguments from the call and passes them to its plain function,
 * which confirms that the services are present before handing them to the updater.
 */
#include "app/update_commands.h"

#include "app/build_info.h"
#include "updater/update_apply.h"
#include "updater/update_check.h"

namespace dovoz {

namespace {

UpdaterOptions build_options() { return { .app_version = std::string(build::app_version) }; }

Result<void> require_services(AppState const& state)
{
    // Both commands dereference members tested here, so an empty one must end the command with an
    // error first; the check is refused even when only the vault or downloads is missing.
    if (!state.http_client || !state.store || !state.keychain_vault || !state.downloads)
        return Error("The application state is not ready.");
    return {};
}

} // namespace

Result<UpdateCheckReport> check_all_updates(AppState const& state, std::optional<std::string> const& endpoint_override)
{
    TRY(require_services(state));
    return check_remote_updates(*state.http_client, *state.store, endpoint_override, build_options());
}

Result<ChannelApplyResult> apply_channel_update_cmd(AppState const& state, std::string const& channel,
    std::optional<std::string> const& endpoint_override, std::optional<bool> auto_open)
{
    TRY(require_services(state));
    // This dereferences all four members, so it must stay below the require_services call.
    UpdateServices services { *state.http_client, *state.store, *state.keychain_vault, *state.downloads };
    return apply_channel_update(services, channel, endpoint_override, auto_open, build_options());
}

Result<UpdateCheckReport> handle_check_all_updates(CommandInvocation& call)
{
    return check_all_updates(*TRY(call.app_state()), call.args.optional_text("endpointOverride"));
}

Result<ChannelApplyResult> handle_apply_channel_update_cmd(CommandInvocation& call)
{
    return apply_channel_update_cmd(*TRY(call.app_state()), call.args.text("channel"),
        call.args.optional_text("endpointOverride"), call.args.optional_bool("autoOpen"));
}

} // namespace dovoz
