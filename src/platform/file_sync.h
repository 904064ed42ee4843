#pragma once
// Flushing written bytes to stable storage before a file is renamed into
// place. Any thread.

#include "platform/result.h"

#include <filesystem>

namespace dovoz {

// Flushes an open file's data and metadata to the storage device, repeating
// while a signal interrupts the call. The error is the system's text.
[[nodiscard]] Result<void> full_sync(int fd);

// Flushes a directory's entries, so a rename inside it survives a crash.
[[nodiscard]] Result<void> sync_directory(std::filesystem::path const& directory);

} // namespace dovoz
