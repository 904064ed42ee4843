/*
 * Builds per-user paths from environment variables and cuts a file name down to its last
 * component. Nothing here creates or checks a directory on disk.
 */
#include "platform/paths.h"

#include "platform/utf8_text.h"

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
    // home_dir() hands back HOME as it stands, so empty and relative values are turned away here.
    if (!home || home->empty() || !home->is_absolute())
        return std::nullopt;
    return *home / ".local" / "share" / identifier;
}

std::optional<std::string> last_path_component(std::string_view name)
{
    if (name.find('\0') != std::string_view::npos || !is_well_formed_utf8(name))
        return std::nullopt;
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        auto end = slash == std::string_view::npos ? name.size() : slash;
        auto component = name.substr(start, end - start);
        // For "a/b/./" this keeps "b", as the "." and the empty piece after the final slash are
        // passed over.
        if (!component.empty() && component != ".")
            last = component;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    // Only the final component matters: "a/../b" gives "b", while "a/.." gives nothing.
    if (!last || *last == "..")
        return std::nullopt;
    return std::string(*last);
}

} // namespace dovoz
