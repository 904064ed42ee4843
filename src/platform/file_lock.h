#pragma once
// An exclusive advisory lock (flock) on a file, held while the object lives.
// The kernel drops it with its holder, however that process ends, so a
// crashed holder never blocks the next one. Any thread.

#include "platform/result.h"

#include <filesystem>
#include <memory>

namespace dovoz {

// Why a lock could not be taken: another open of the file holds it, the
// file system cannot lock at all (such as NFS without a lock manager), or
// the system refused otherwise (the text is then the system's).
struct FileLockError : Error {
    bool held_elsewhere { false };
    bool unsupported { false };

    FileLockError(bool held, std::string text, bool cannot_lock = false)
        : Error(std::move(text))
        , held_elsewhere(held)
        , unsupported(cannot_lock)
    {
    }
};

class ExclusiveFileLock {
public:
    // Opens path (creating it 0600, never through a symbolic link) and takes
    // the lock without waiting. The descriptor is closed on exec, so child
    // processes never hold the lock. The file stays when the lock ends.
    [[nodiscard]] static Result<std::unique_ptr<ExclusiveFileLock>, FileLockError> try_acquire(
        std::filesystem::path const& path);

    ~ExclusiveFileLock();
    ExclusiveFileLock(ExclusiveFileLock const&) = delete;
    ExclusiveFileLock& operator=(ExclusiveFileLock const&) = delete;

private:
    explicit ExclusiveFileLock(int fd) : m_fd(fd) { }

    int m_fd;
};

} // namespace dovoz
