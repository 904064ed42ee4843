/*
 * Fills files in full, then puts them in place with a rename. write_file_atomically creates the
 * temporary file, passes the bytes to write_all, syncs and closes, runs the caller's hook and
 * renames; commit_file_by_rename does only the sync and rename for a file that is already written.
 * System errors travel as text taken from errno at the failing call.
 */
#include "platform/atomic_file.h"

#include "platform/file_sync.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dovoz {

namespace {

std::string os_error(int code) { return std::strerror(code); }

// A bare name such as "notes.txt" has an empty parent; "." then stands for the working directory
// it is relative to.
std::filesystem::path folder_of(std::filesystem::path const& path)
{
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

int open_retrying(char const* path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Syncs and closes fd; a failed close can be the first report of a failed
// write-back. Linux releases the descriptor even when close fails, so it is
// never retried.
Result<void> sync_and_close(int fd)
{
    auto synced = full_sync(fd);
    // A sync error is kept over a close error. EINTR from close counts as success, since the sync
    // has already succeeded by then.
    if (::close(fd) != 0 && synced.is_ok() && errno != EINTR)
        return Error(os_error(errno));
    return synced;
}

} // namespace

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Error(os_error(errno));
        }
        // After a short write only the rest is sent: 10 bytes with 4 accepted leave 6 for the next
        // round.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void, AtomicWriteError> write_file_atomically(
    std::filesystem::path const& target, std::string_view bytes, AtomicWriteOptions const& options)
{
    auto const& temporary = options.temporary;
    int fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    // Nothing is unlinked here: O_EXCL also fails when the name already exists, and that file is
    // not this call's to remove.
    if (fd < 0)
        return AtomicWriteError(AtomicWriteStep::Create, os_error(errno));

    // The text argument is built before the body runs, so unlink cannot change the errno it
    // describes.
    auto fail = [&](AtomicWriteStep step, std::string text) {
        ::unlink(temporary.c_str());
        return AtomicWriteError(step, std::move(text));
    };

    auto written = write_all(fd, bytes);
    if (written.is_error()) {
        ::close(fd);
        return fail(AtomicWriteStep::Write, written.error_text());
    }
    // The sync must come before the rename, or a crash could leave target naming a file whose
    // bytes never reached the disk.
    if (auto closed = sync_and_close(fd); closed.is_error())
        return fail(AtomicWriteStep::Write, closed.error_text());

    if (options.before_rename) {
        if (auto prepared = options.before_rename(temporary); prepared.is_error())
            return fail(AtomicWriteStep::Prepare, prepared.error_text());
    }

    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(AtomicWriteStep::Rename, os_error(errno));
    (void)sync_directory(folder_of(target));
    return {};
}

void remove_leftover_temporary_files(
    std::filesystem::path const& folder, std::function<bool(std::string_view name)> const& is_ours)
{
    std::error_code error;
    for (auto const& item : std::filesystem::directory_iterator(folder, error)) {
        std::error_code kind_error;
        // A symbolic link is never one of ours: the writer creates plain files.
        if (!item.is_regular_file(kind_error) || item.is_symlink(kind_error))
            continue;
        if (is_ours(item.path().filename().string()))
            ::unlink(item.path().c_str());
    }
}

// Unlike write_file_atomically, a failure here leaves finished where it is, so the caller still
// has the data.
Result<void> commit_file_by_rename(std::filesystem::path const& finished, std::filesystem::path const& target)
{
    int fd = open_retrying(finished.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error(os_error(errno));
    TRY(sync_and_close(fd));
    if (::rename(finished.c_str(), target.c_str()) != 0)
        return Error(os_error(errno));
    (void)sync_directory(folder_of(target));
    return {};
}

} // namespace dovoz
