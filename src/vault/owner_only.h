#pragma once
// Owner-only files: permissions 0600 for files and 0700 for directories. Any thread.

#include "platform/result.h"

#include <filesystem>

namespace dovoz {

// Sets 0700 on a directory or 0600 on a file.
[[nodiscard]] Result<void> set_owner_only_file_mode(std::filesystem::path const& path, bool is_directory);

} // namespace dovoz
