#pragma once
// Flushing written bytes to stable storage before a file is renamed into
// place. Any thread.

#include "platform/result.h"

#include <filesystem>
#include <string_view>

namespace dovoz {

// Writes all of bytes to fd, repeating short writes and interrupted calls.
// The error is the system's text.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

// Flushes an open file's data and metadata to the storage device, repeating
// while a signal interrupts the call. The error is the system's text.
[[nodiscard]] Result<void> full_sync(int fd);

// Flushes a directory's entries, so a rename inside it survives a crash.
[[nodiscard]] Result<void> sync_directory(std::filesystem::path const& directory);

// Moves a finished file over target durably: flushes the file, renames it
// (replacing target), then flushes target's folder. The error is the
// system's text; a folder that cannot be flushed is no error, since the file
// is complete and in place by then and not every file system supports it.
[[nodiscard]] Result<void> rename_durably(std::filesystem::path const& from, std::filesystem::path const& target);

} // namespace dovoz
