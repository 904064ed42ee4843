#pragma once
// Start-up and exit of the core, shared by the window and the headless
// harness so both build the same AppState from the same environment.
// The setup and exit hooks run on the main thread.

#include "app/app_state.h"
#include "platform/file_lock.h"
#include "platform/result.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace dovoz {

// HOME (or "." when unset) joined with ".vorsel-guard". Creates nothing.
[[nodiscard]] std::filesystem::path fallback_data_dir();

// The per-user application data directory for the application identifier,
// or the fallback when it cannot be resolved.
[[nodiscard]] std::filesystem::path resolve_data_dir(std::filesystem::path const& fallback);

// The file in the data directory whose lock marks the one process using it.
inline constexpr std::string_view data_dir_lock_file_name = "instance.lock";

// Takes the data directory's lock (creating the directory first), for as long
// as the returned handle lives. Fails with a text saying the application is
// already running when another process holds it. On a file system that
// cannot lock at all the start goes on unguarded: the handle is null and a
// warning says so on standard error.
[[nodiscard]] Result<std::shared_ptr<ExclusiveFileLock>> lock_data_dir(std::filesystem::path const& data_dir);

// The setup hook: takes the data directory's lock, opens the store, makes
// the data directory owner-only, builds the vaults, the HTTP client and the
// managers, in that order. The first failing step's text is the error; the
// state holds the lock.
[[nodiscard]] Result<std::shared_ptr<AppState>> run_setup_hook(std::filesystem::path const& data_dir);
// The same with the lock already taken (by lock_data_dir on data_dir), for a
// window that takes it before it builds anything.
[[nodiscard]] Result<std::shared_ptr<AppState>> run_setup_hook(
    std::filesystem::path const& data_dir, std::shared_ptr<ExclusiveFileLock> data_dir_lock);

// What the process reports on standard error when the setup hook fails.
[[nodiscard]] std::string setup_failure_message(std::string const& hook_error);

// The exit hook: stops every registered inference server and waits for it.
// Does nothing without a state.
void run_exit_hook(AppState const* state);

} // namespace dovoz
