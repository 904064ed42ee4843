#pragma once
// The folders of the local model runtime under the home directory, and the
// small text rules its lookups share. Reads the environment only. Any thread.

#include "platform/utf8_text.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

// $HOME/.vorsel-dovoz, or ./.vorsel-dovoz when HOME is unset.
[[nodiscard]] std::filesystem::path dovoz_home_dir();
// The server log folder: dovoz_home_dir()/logs.
[[nodiscard]] std::filesystem::path server_logs_dir();

// The variable's value when it is set, is valid UTF-8 and is not blank;
// the value is returned as it stands, untrimmed.
[[nodiscard]] std::optional<std::string> non_blank_environment_value(char const* name);

[[nodiscard]] std::string trim_whitespace(std::string_view text);

// A path as shown to the user and compared between starts.
[[nodiscard]] inline std::string display_path(std::filesystem::path const& path) { return path.string(); }

// True for an existing regular file, following symbolic links.
[[nodiscard]] bool is_existing_file(std::filesystem::path const& path);
[[nodiscard]] bool is_existing_directory(std::filesystem::path const& path);

} // namespace dovoz
