#include "vault/owner_only.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace dovoz {

Result<void> set_owner_only_file_mode(std::filesystem::path const& path, bool is_directory)
{
    mode_t mode = is_directory ? 0700 : 0600;
    int rc;
    do {
        rc = ::chmod(path.c_str(), mode);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return Error("Failed setting permissions on " + path.string() + ": " + std::strerror(errno));
    return {};
}

} // namespace dovoz
