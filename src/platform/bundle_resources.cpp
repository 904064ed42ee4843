#include "platform/bundle_resources.h"

#include "platform/package_name.h"

#include <system_error>

namespace dovoz {

std::optional<std::filesystem::path> bundle_resource_dir_for(std::filesystem::path const& executable)
{
    if (executable.empty() || !executable.is_absolute())
        return std::nullopt;
    // The executable's folder's parent is the prefix (/usr, /opt/NAME ...).
    auto prefix = executable.lexically_normal().parent_path().parent_path();
    return prefix / "lib" / package_name;
}

std::optional<std::filesystem::path> bundle_resource_dir()
{
    // The kernel's link names the executable with every symbolic link
    // resolved, so a link in /usr/local/bin still finds the package's folder.
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return bundle_resource_dir_for(executable);
}

} // namespace dovoz
