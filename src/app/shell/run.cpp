#include "app/shell/run.h"

#include "app/app_context.h"
#include "app/commands.h"
#include "app/setup.h"
#include "app/shell/generated_assets.h"
#include "app/shell/generated_window_icon.h"
#include "app/shell/web_view_shell.h"
#include "platform/runtime.h"
#include "platform/sized_thread.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

namespace dovoz {

namespace {

constexpr std::size_t startup_stack_bytes = 8 * 1024 * 1024;

Result<AppContext> build_context_on_startup_thread()
{
    std::optional<Result<AppContext>> built;
    auto started = run_on_thread_with_stack(startup_stack_bytes, [&built] {
        try {
            built.emplace(build_app_context(embedded_asset_set(), embedded_window_icon()));
        } catch (std::exception const& error) {
            built.emplace(Error(error.what()));
        }
    });
    if (started.is_error())
        return started.release_error();
    return std::move(*built);
}

} // namespace

int run(ShellOptions options)
{
    auto fallback = fallback_data_dir();

    auto context = build_context_on_startup_thread();
    if (context.is_error()) {
        std::fprintf(stderr, "Failed to build the application context: %s\n", context.error_text().c_str());
        return 101;
    }

    auto shell = create_web_view_shell(context.release_value(), std::move(options));
    if (shell.is_error()) {
        std::fprintf(stderr, "error while running Vorsel Doror: %s\n", shell.error_text().c_str());
        return 1;
    }

    // Command tasks still running at exit are abandoned with the process, so
    // the runtime is never torn down (its destructor would wait for them).
    auto* runtime = new Runtime();
    std::shared_ptr<AppState> state; // Main thread only; set once by the setup hook.
    Dispatcher dispatcher([&state] { return state; }, *runtime, shell.value()->events());

    ShellHooks hooks;
    hooks.dispatcher = &dispatcher;
    // The data folder's lock comes first, so a refused copy builds no window
    // and starts no web process; the rest of the hook follows the window.
    std::filesystem::path data_dir; // Main thread only, like the lock.
    std::shared_ptr<ExclusiveFileLock> data_dir_lock;
    hooks.claim = [&data_dir, &data_dir_lock, &fallback]() -> Result<void> {
        data_dir = resolve_data_dir(fallback);
        auto lock = lock_data_dir(data_dir);
        if (lock.is_error())
            return Error(setup_failure_message(lock.error_text()));
        data_dir_lock = lock.release_value();
        return {};
    };
    hooks.setup = [&state, &data_dir, &data_dir_lock]() -> Result<void> {
        auto built = run_setup_hook(data_dir, std::move(data_dir_lock));
        if (built.is_error())
            return Error(setup_failure_message(built.error_text()));
        state = built.release_value();
        return {};
    };
    hooks.exit = [&state] { run_exit_hook(state.get()); };
    return shell.value()->run(std::move(hooks));
}

} // namespace dovoz
