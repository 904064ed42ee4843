#pragma once
// Where the application keeps its data on this desktop. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

// The per-user application data directory for identifier:
// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>; nullopt when
// neither variable gives an absolute location.
[[nodiscard]] std::optional<std::filesystem::path> app_local_data_dir(std::string_view identifier);

// The value of HOME, or nullopt when it is unset.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

// The last component of a file name, read the way a path's file name is
// (trailing "/" and "." steps skipped); nullopt for none, for "..", and for
// text that is not valid UTF-8 or holds NUL.
[[nodiscard]] std::optional<std::string> last_path_component(std::string_view name);

} // namespace dovoz
