#include "models/file_hash_passes.h"

#include <condition_variable>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace dovoz {

namespace {

// What tells one version of a file from the next: a replaced file has a new
// inode, a rewritten one a new size or modification time.
struct FileVersion {
    dev_t device {};
    ino_t inode {};
    off_t size {};
    long long modified_seconds {};
    long modified_nanoseconds {};

    bool operator==(FileVersion const&) const = default;
};

// Nullopt when the file cannot be looked at; a pass over such a file gives
// the same open error to everyone until the file appears.
std::optional<FileVersion> version_of(std::filesystem::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileVersion {
        .device = info.st_dev,
        .inode = info.st_ino,
        .size = info.st_size,
        .modified_seconds = static_cast<long long>(info.st_mtim.tv_sec),
        .modified_nanoseconds = info.st_mtim.tv_nsec,
    };
}

} // namespace

struct FileHashPasses::Pass {
    // The file as the pass began to read it.
    std::optional<FileVersion> version;
    // The rest is guarded by the owner's m_mutex.
    bool finished { false };
    // Empty when the hasher threw; the waiters then hash for themselves.
    std::optional<Result<std::string>> result;
    std::size_t waiting { 0 };
    std::condition_variable done;
};

FileHashPasses::FileHashPasses(Hasher hasher) : m_hasher(std::move(hasher)) { }

Result<std::string> FileHashPasses::hash(std::filesystem::path const& path)
{
    auto const key = path.string();
    while (true) {
        std::unique_lock lock(m_mutex);
        if (auto running = m_passes.find(key); running != m_passes.end()) {
            auto pass = running->second;
            ++pass->waiting;
            pass->done.wait(lock, [&] { return pass->finished; });
            --pass->waiting;
            auto result = pass->result;
            lock.unlock();
            // A file that changed since the pass began to read it is hashed again.
            if (result && version_of(path) == pass->version)
                return std::move(*result);
            continue;
        }

        auto pass = std::make_shared<Pass>();
        pass->version = version_of(path);
        m_passes.emplace(key, pass);
        lock.unlock();
        return run_pass(key, path, *pass);
    }
}

Result<std::string> FileHashPasses::run_pass(std::string const& key, std::filesystem::path const& path, Pass& pass)
{
    // However the hasher leaves, the waiters wake and the path is free for
    // the next pass.
    struct Finish {
        FileHashPasses& passes;
        std::string const& key;
        Pass& pass;
        std::optional<Result<std::string>> result {};
        ~Finish()
        {
            std::lock_guard lock(passes.m_mutex);
            pass.result = std::move(result);
            pass.finished = true;
            passes.m_passes.erase(key);
            pass.done.notify_all();
        }
    } finish { *this, key, pass };
    auto result = m_hasher(path);
    finish.result = result;
    return result;
}

std::size_t FileHashPasses::waiting_on(std::filesystem::path const& path) const
{
    std::lock_guard lock(m_mutex);
    auto running = m_passes.find(path.string());
    return running == m_passes.end() ? 0 : running->second->waiting;
}

} // namespace dovoz
