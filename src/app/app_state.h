#pragma once
// The one shared state handed to every command that needs it. Built once by
// the setup hook and never replaced; each member locks its own data, so the
// state itself needs no lock. Any thread.

#include <memory>

namespace dovoz {

class HttpClient;
class LocalStore;
class SecretVault;
class ApprovalRegistry;
class EngineManager;
class DownloadManager;
class ExclusiveFileLock;

struct AppState {
    std::shared_ptr<HttpClient> http_client;
    std::shared_ptr<LocalStore> store;
    std::shared_ptr<SecretVault> keychain_vault;
    std::shared_ptr<SecretVault> session_vault;
    std::shared_ptr<ApprovalRegistry> approvals;
    std::shared_ptr<EngineManager> engine;
    std::shared_ptr<DownloadManager> downloads;
    // The data directory's lock, held as long as the state (the process) lives.
    std::shared_ptr<ExclusiveFileLock> data_dir_lock;
};

} // namespace dovoz
