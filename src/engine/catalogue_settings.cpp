/*
 * Gathers what the model catalogue needs from outside: the two download URLs and the applied
 * channel updates from the stored settings, and a project folder from the environment.
 */
#include "engine/model_catalogue.h"
#include "store/local_store.h"

#include <cstdlib>

namespace dovoz {

std::optional<std::filesystem::path> configured_dovoz_project_dir()
{
    // The guard's developer assets live outside the application; a developer
    // points at them with VORSEL_DOVOZ_PROJECT_DIR.
    auto const* value = std::getenv("VORSEL_DOVOZ_PROJECT_DIR");
    if (!value)
        return std::nullopt;
    std::string text(value);
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    // For " /a " the first kept character is at 1 and the last at 2, so the length is 2 - 1 + 1 =
    // 2.
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    return std::filesystem::path(text);
}

CatalogueSettings catalogue_settings(LocalStore& store)
{
    auto settings = store.get_settings();
    // A channel without an applied update yields nothing, not an empty digest with a size of 0.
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
