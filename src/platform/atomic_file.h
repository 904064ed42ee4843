#pragma once
// Replacing a file so that a reader, or a crash, sees either the old or the
// new bytes and never a mix: everything is written to a temporary file beside
// the target, synced, renamed over the target, and the folder is synced so
// the rename itself lasts. Any thread; callers serialise writes of one target.

#include "platform/result.h"

#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/types.h>

namespace dovoz {

// Writes every byte, repeating short writes and interrupted calls. The error
// is the system's text.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

// The step of an atomic replace that failed, so each caller can word it.
enum class AtomicWriteStep {
    Create,  // the temporary file could not be created
    Write,   // writing, syncing or closing it failed
    Prepare, // the caller's before_rename step failed
    Rename,  // it could not be renamed over the target
};

// The system's text (or the before_rename step's own), and where it failed.
struct AtomicWriteError : Error {
    AtomicWriteStep step;

    AtomicWriteError(AtomicWriteStep failed_step, std::string text) : Error(std::move(text)), step(failed_step) { }
};

struct AtomicWriteOptions {
    // Must not exist yet, and must lie in the target's folder so the rename
    // stays on one file system.
    std::filesystem::path temporary;
    // The new file's mode, before the umask.
    mode_t mode = 0600;
    // Runs on the complete, synced and closed temporary file right before
    // the rename; its error ends the write.
    std::function<Result<void>(std::filesystem::path const& temporary)> before_rename;
};

// Replaces target with bytes. On any failure the temporary file is removed
// and target is as it was. The folder sync is best effort: by then the new
// file is whole and in place, and not every file system supports it.
[[nodiscard]] Result<void, AtomicWriteError> write_file_atomically(
    std::filesystem::path const& target, std::string_view bytes, AtomicWriteOptions const& options);

// Removes the regular files directly in folder whose names is_ours takes for
// temporary files of an atomic write: a crash between creating one and the
// rename leaves it behind, as large as the whole file. Best effort: a file
// that cannot be removed stays. Call it only while no write into the folder
// is under way.
void remove_leftover_temporary_files(
    std::filesystem::path const& folder, std::function<bool(std::string_view name)> const& is_ours);

// Moves a finished file under its final name durably: syncs its data,
// renames it over target and syncs the folder (best effort, as above).
[[nodiscard]] Result<void> commit_file_by_rename(std::filesystem::path const& finished, std::filesystem::path const& target);

} // namespace dovoz
