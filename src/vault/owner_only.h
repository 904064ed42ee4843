#pragma once
// Owner-only files for secrets: permissions 0600 for files and 0700 for
// directories, and writes that replace a file atomically so a reader (or a
// crash) sees either the old or the new bytes, never a mix. Any thread.

#include "platform/result.h"

#include <filesystem>
#include <string_view>

namespace dovoz {

// Sets 0700 on a directory or 0600 on anything else, retrying while a
// signal interrupts the call.
[[nodiscard]] Result<void> set_owner_only_file_mode(std::filesystem::path const& path, bool is_directory);

// Writes bytes to path: creates the parent (0700), writes a fresh 0600
// temporary file beside the target, flushes it to storage, renames it over
// the target and sets the target to 0600. On failure the old file is whole.
[[nodiscard]] Result<void> write_owner_only_bytes(std::filesystem::path const& path, std::string_view bytes);

// Removes what a crash during write_owner_only_bytes left in folder: the
// temporary files "." NAME "." UUID ".tmp". Only while nothing writes there.
void remove_leftover_owner_only_temporaries(std::filesystem::path const& folder);

} // namespace dovoz
