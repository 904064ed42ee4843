#include "platform/paths.h"

#include <cstdlib>

namespace dovoz {

std::optional<std::filesystem::path> home_dir()
{
    auto const* home = std::getenv("HOME");
    if (!home)
        return std::nullopt;
    return std::filesystem::path(home);
}

std::optional<std::filesystem::path> app_local_data_dir(std::string_view identifier)
{
    // The XDG base directory rules ignore relative values.
    if (auto const* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / identifier;
    auto home = home_dir();
    if (!home || home->empty() || !home->is_absolute())
        return std::nullopt;
    return *home / ".local" / "share" / identifier;
}

} // namespace dovoz
