/*
 * Starts a program detached, with the target as its one argument. The default program's path is
 * process-wide state behind a mutex, which the test seam can overwrite. Opening a URL copies that
 * path under the lock and spawns after releasing it, so a slow start never blocks other threads
 * here.
 */
#include "platform/url_opener.h"
#include "platform/url_opener_test_seam.h"

#include "platform/process.h"

#include <mutex>

namespace dovoz {

namespace {

struct Opener {
    std::mutex mutex;
    // Guarded by mutex.
    std::filesystem::path program { "xdg-open" };
};

Opener& opener()
{
    // Built on first use; C++ makes that initialisation thread-safe.
    static Opener instance;
    return instance;
}

std::filesystem::path opener_program()
{
    auto& state = opener();
    std::lock_guard lock(state.mutex);
    // The returned copy is made before the lock is released, so a later replacement cannot alter
    // it.
    return state.program;
}

} // namespace

Result<void> open_url_with_desktop(std::string const& url) { return open_with_program(opener_program(), url); }

Result<void> open_with_program(std::filesystem::path const& program, std::string const& target)
{
    ProcessOptions options;
    options.executable = program;
    options.arguments = { target };
    // The opener needs the desktop session's variables (display, bus,
    // browser choice), but none of our configuration.
    options.environment = current_environment();
    remove_environment_entries_with_prefix(options.environment, "VORSEL_");
    remove_environment_entries_with_prefix(options.environment, "DOVOZ_");
    TRY(spawn_detached(options));
    return {};
}

namespace test_seam {

void set_url_opener_for_testing(std::filesystem::path program)
{
    auto& state = opener();
    std::lock_guard lock(state.mutex);
    state.program = std::move(program);
}

void reset_url_opener_for_testing() { set_url_opener_for_testing("xdg-open"); }

} // namespace test_seam

} // namespace dovoz
