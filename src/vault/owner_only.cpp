#include "vault/owner_only.h"

#include "platform/crypto.h"
#include "platform/file_sync.h"
#include "platform/utf8_text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace dovoz {

namespace {

std::string system_error_text(int code) { return std::generic_category().message(code); }

std::string temporary_name_for(std::filesystem::path const& path)
{
    auto name = path.filename().string();
    if (name.empty() || !is_well_formed_utf8(name))
        name = "session";
    return "." + name + "." + uuid_v4() + ".tmp";
}

} // namespace

Result<void> set_owner_only_file_mode(std::filesystem::path const& path, bool is_directory)
{
    mode_t mode = is_directory ? 0700 : 0600;
    int rc;
    do {
        rc = ::chmod(path.c_str(), mode);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return Error("Failed setting permissions on " + path.string() + ": " + system_error_text(errno));
    return {};
}

Result<void> write_owner_only_bytes(std::filesystem::path const& path, std::string_view bytes)
{
    auto parent = path.parent_path();
    if (parent.empty())
        return Error("Invalid session storage path");

    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error)
        return Error("Failed creating session dir: " + error.message());
    TRY(set_owner_only_file_mode(parent, true));

    auto temporary = parent / temporary_name_for(path);
    int fd;
    do {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Error("Failed creating encrypted session file: " + system_error_text(errno));

    auto written = write_all(fd, bytes);
    if (written.is_ok())
        written = full_sync(fd);
    // A failed close can be the first report of a failed write-back.
    if (::close(fd) != 0 && written.is_ok() && errno != EINTR)
        written = Error(system_error_text(errno));
    if (written.is_error()) {
        ::unlink(temporary.c_str());
        return Error("Failed writing encrypted session file: " + written.error_text());
    }

    TRY(set_owner_only_file_mode(temporary, false));

    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto code = errno;
        ::unlink(temporary.c_str());
        return Error("Failed committing encrypted session file: " + system_error_text(code));
    }
    // Best effort: if the new directory entry is lost in a crash, the old
    // file is still whole, so a failure here is no reason to fail the write.
    (void)sync_directory(parent);

    return set_owner_only_file_mode(path, false);
}

} // namespace dovoz
