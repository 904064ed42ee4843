#pragma once
// Where the application keeps its data on this desktop. Any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace dovoz {

// The per-user application data directory for identifier:
// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>; nullopt when
// neither variable gives an absolute location.
[[nodiscard]] std::optional<std::filesystem::path> app_local_data_dir(std::string_view identifier);

// The value of HOME, or nullopt when it is unset.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

} // namespace dovoz
