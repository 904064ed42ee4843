/*
 * Takes a lock by opening the file and calling flock on the descriptor, which the returned object
 * then owns and closes at its end. Calls interrupted by a signal are repeated.
 */
#include "platform/file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace dovoz {

Result<std::unique_ptr<ExclusiveFileLock>, FileLockError> ExclusiveFileLock::try_acquire(
    std::filesystem::path const& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return FileLockError(false, std::strerror(errno));

    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // Saved first, because close() may overwrite errno. EWOULDBLOCK means another open holds
        // the lock; the codes tested next mean that locking itself is unavailable.
        int error = errno;
        ::close(fd);
        bool unsupported = error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP;
        return FileLockError(error == EWOULDBLOCK, std::strerror(error), unsupported);
    }
    return std::unique_ptr<ExclusiveFileLock>(new ExclusiveFileLock(fd));
}

ExclusiveFileLock::~ExclusiveFileLock()
{
    // Closing the only descriptor of this open ends the lock.
    ::close(m_fd);
}

} // namespace dovoz
