#include "platform/file_sync.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dovoz {

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Error(std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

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

Result<void> rename_durably(std::filesystem::path const& from, std::filesystem::path const& target)
{
    int fd;
    do {
        fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Error(std::strerror(errno));
    auto synced = full_sync(fd);
    ::close(fd);
    if (synced.is_error())
        return synced;
    if (::rename(from.c_str(), target.c_str()) != 0)
        return Error(std::strerror(errno));
    auto folder = target.parent_path();
    (void)sync_directory(folder.empty() ? std::filesystem::path(".") : folder);
    return {};
}

} // namespace dovoz
