#include "app/setup.h"

#include "app/build_info.h"
#include "downloader/download_manager.h"
#include "engine/engine_manager.h"
#include "pipeline/approval_registry.h"
#include "platform/file_lock.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "store/local_store.h"
#include "updater/update_apply.h"
#include "vault/encrypted_session_vault.h"
#include "vault/os_keychain_vault.h"
#include "vault/owner_only.h"

#include <cstdio>
#include <system_error>

namespace dovoz {

std::filesystem::path fallback_data_dir()
{
    auto home = home_dir().value_or(std::filesystem::path("."));
    return home / ".vorsel-guard";
}

std::filesystem::path resolve_data_dir(std::filesystem::path const& fallback)
{
    if (auto dir = app_local_data_dir(build::app_identifier))
        return *dir;
    return fallback;
}

Result<std::shared_ptr<ExclusiveFileLock>> lock_data_dir(std::filesystem::path const& data_dir)
{
    // The store would create the folder next; its words serve for a failure here too.
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error)
        return Error("Cannot create app data dir: " + error.message());
    auto lock = ExclusiveFileLock::try_acquire(data_dir / std::string(data_dir_lock_file_name));
    if (lock.is_ok())
        return std::shared_ptr<ExclusiveFileLock>(lock.release_value());
    if (lock.error().held_elsewhere)
        return Error("Vorsel Doror is already running with the data folder " + data_dir.string()
            + ". Only one copy can use it at a time: switch to the open window, or close it first.");
    // A home on NFS without a lock manager, for one: refusing would leave the
    // application unusable there, so it starts and says what is unguarded.
    if (lock.error().unsupported) {
        std::fprintf(stderr,
            "Warning: the data folder %s could not be locked (%s); make sure no other copy of Vorsel Doror uses "
            "it at the same time.\n",
            data_dir.c_str(), lock.error_text().c_str());
        return std::shared_ptr<ExclusiveFileLock>();
    }
    return Error("Cannot lock the data folder " + data_dir.string() + ": " + lock.error_text());
}

Result<std::shared_ptr<AppState>> run_setup_hook(std::filesystem::path const& data_dir)
{
    // Every copy keeps the files in memory and rewrites them whole, so a
    // second copy on the same folder would drop what the first one saved.
    // Nothing in the folder is read, written or removed before the lock.
    auto data_dir_lock = TRY(lock_data_dir(data_dir));
    return run_setup_hook(data_dir, std::move(data_dir_lock));
}

Result<std::shared_ptr<AppState>> run_setup_hook(
    std::filesystem::path const& data_dir, std::shared_ptr<ExclusiveFileLock> data_dir_lock)
{
    auto store = TRY(LocalStore::open(data_dir));

    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error)
        return Error("Cannot create session vault dir: " + error.message());
    TRY(set_owner_only_file_mode(data_dir, true));
    // The session vault writes into the same folder, and updates into theirs;
    // neither does yet.
    remove_leftover_owner_only_temporaries(data_dir);
    remove_leftover_staging_files(default_updates_dir());

    auto session_vault = std::make_shared<EncryptedLocalSessionVault>(data_dir);

    HttpClientOptions options;
    options.user_agent = std::string(build::user_agent);
    auto http_client = TRY(HttpClient::create(std::move(options)));

    auto state = std::make_shared<AppState>();
    state->data_dir_lock = std::move(data_dir_lock);
    state->http_client = std::move(http_client);
    state->store = std::move(store);
    state->keychain_vault = std::make_shared<OsKeychainVault>();
    state->session_vault = std::move(session_vault);
    state->approvals = std::make_shared<ApprovalRegistry>();
    state->engine = std::make_shared<EngineManager>();
    state->downloads = std::make_shared<DownloadManager>();
    return state;
}

std::string setup_failure_message(std::string const& hook_error)
{
    return "Failed to setup app: error encountered during setup hook: " + hook_error;
}

void run_exit_hook(AppState const* state)
{
    if (!state || !state->engine)
        return;
    state->engine->unload_all();
}

} // namespace dovoz
