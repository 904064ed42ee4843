#pragma once
// Whole-file reads and crash-safe whole-file writes for the store's JSON
// files. A write replaces the target atomically (platform/atomic_file.h), so
// the target always holds either the old or the new text. Any thread; callers
// serialise writes of one target.

#include "platform/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace dovoz {

// Replaces path with bytes. The new file gets mode (before the umask);
// errors are the operating system's description.
[[nodiscard]] Result<void> write_file_durably(std::filesystem::path const& path, std::string_view bytes, mode_t mode);

// Removes what a crash during write_file_durably left in folder: the
// temporary files NAME.tmp-XXXXXXXX (eight lower-case hexadecimal digits).
// Only while nothing writes into the folder.
void remove_leftover_durable_temporaries(std::filesystem::path const& folder);

// The whole file, or nullopt when it does not exist or its status cannot be
// read. Errors are the operating system's description ("Is a directory").
[[nodiscard]] Result<std::optional<std::string>> read_file_if_present(std::filesystem::path const& path);

// Keeps bytes (the unreadable content of path) as path + ".corrupt-" + the
// current Unix time in milliseconds, owner-only, before the store may
// overwrite path; an earlier copy with the same bytes is kept instead of a
// new one. Returns the copy's path.
[[nodiscard]] Result<std::filesystem::path> keep_corrupt_copy(std::filesystem::path const& path, std::string_view bytes);

// Test hook: runs after the temporary file is written and synced and before
// it is renamed into place. Null for none.
using BeforeRenameHook = void (*)(std::filesystem::path const& temporary);
void set_before_rename_hook_for_testing(BeforeRenameHook hook);

} // namespace dovoz
