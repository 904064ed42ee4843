#include "app/catalogue_settings.h"

#include "store/local_store.h"

namespace dovoz {

CatalogueSettings catalogue_settings(LocalStore& store)
{
    auto settings = store.get_settings();
    auto applied = [&settings](std::string_view channel) -> std::optional<ExpectedModelFile> {
        auto found = settings.applied_channel_updates.find(std::string(channel));
        if (found == settings.applied_channel_updates.end())
            return std::nullopt;
        return ExpectedModelFile { found->second.sha256, found->second.bytes };
    };
    return { settings.agent_1_7b_download_url, settings.dovoz_4b_download_url, configured_dovoz_project_dir(),
        applied(kAgentModelChannel), applied(kGuardModelChannel) };
}

} // namespace dovoz
