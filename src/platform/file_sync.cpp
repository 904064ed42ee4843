#include "platform/file_sync.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dovoz {

// Linux has no F_FULLFSYNC; fsync already asks the device to flush its cache.
Result<void> full_sync(int fd)
{
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return Error(std::strerror(errno));
    return {};
}

Result<void> sync_directory(std::filesystem::path const& directory)
{
    int fd;
    do {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Error(std::strerror(errno));
    auto synced = full_sync(fd);
    ::close(fd);
    return synced;
}

} // namespace dovoz
