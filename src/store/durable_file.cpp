/*
 * Writes whole files through a temporary file that is renamed over the target, and reads whole
 * files into strings. The writer and the leftover cleaner share the format of the temporary name,
 * so the cleaner recognises what an interrupted write left behind. Copies of unreadable content go
 * through the same two functions: the reader finds an equal earlier copy, and the writer stores a
 * new one when there is none.
 */
#include "store/durable_file.h"

#include "platform/atomic_file.h"
#include "platform/crypto.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dovoz {

namespace {

// Atomic, so a test can set the hook while another thread writes; write_file_durably loads it once
// per call.
std::atomic<BeforeRenameHook> g_before_rename { nullptr };

std::string os_error(int code) { return std::strerror(code); }

constexpr std::string_view temporary_marker = ".tmp-";
constexpr std::size_t temporary_suffix_digits = 8;

std::filesystem::path parent_or_current(std::filesystem::path const& path)
{
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

} // namespace

void set_before_rename_hook_for_testing(BeforeRenameHook hook) { g_before_rename.store(hook); }

Result<void> write_file_durably(std::filesystem::path const& path, std::string_view bytes, mode_t mode)
{
    // A random name beside the target: two writers never share a temporary file.
    auto temporary = path;
    // The first eight characters of a UUID come before its first hyphen, so the suffix is plain
    // hexadecimal, as the cleaner expects.
    temporary += std::string(temporary_marker) + uuid_v4().substr(0, temporary_suffix_digits);
    AtomicWriteOptions options { temporary, mode, {} };
    if (auto hook = g_before_rename.load()) {
        options.before_rename = [hook](std::filesystem::path const& written) -> Result<void> {
            hook(written);
            return {};
        };
    }
    TRY(write_file_atomically(path, bytes, options));
    return {};
}

void remove_leftover_durable_temporaries(std::filesystem::path const& folder)
{
    // The last marker counts, and a name must stand before it: in "settings.json.tmp-0a1b2c3d" it
    // is at 13 and the eight digits start at 18.
    remove_leftover_temporary_files(folder, [](std::string_view name) {
        auto marker = name.rfind(temporary_marker);
        if (marker == std::string_view::npos || marker == 0)
            return false;
        auto digits = name.substr(marker + temporary_marker.size());
        return digits.size() == temporary_suffix_digits
            && digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    });
}

Result<std::optional<std::string>> read_file_if_present(std::filesystem::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::optional<std::string> {};

    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Error(os_error(errno));

    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        // Opening a directory read-only succeeds on POSIX systems; its error comes from the first
        // read.
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // close may change errno, so the code is saved first.
            int code = errno;
            ::close(fd);
            return Error(os_error(code));
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return std::optional<std::string> { std::move(text) };
}

Result<std::filesystem::path> keep_corrupt_copy(std::filesystem::path const& path, std::string_view bytes)
{
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // A file left unreadable over several starts is kept once.
    auto prefix = path.filename().string() + ".corrupt-";
    // When the folder cannot be opened for listing, the loop sees no entries and a new copy is
    // written.
    std::error_code listing_error;
    for (auto const& item : std::filesystem::directory_iterator(parent_or_current(path), listing_error)) {
        if (item.path().filename().string().rfind(prefix, 0) != 0)
            continue;
        // A copy that is gone or cannot be read counts as no match.
        auto kept = read_file_if_present(item.path());
        if (kept.is_ok() && kept.value() == bytes)
            return item.path();
    }

    auto base = path.string();
    base.append(".corrupt-").append(std::to_string(now));
    std::filesystem::path copy = base;
    // Never replace an earlier copy, even one made in the same millisecond.
    for (int attempt = 2; std::filesystem::exists(copy); ++attempt)
        copy = std::string(base).append("-").append(std::to_string(attempt));
    TRY(write_file_durably(copy, bytes, 0600));
    return copy;
}

} // namespace dovoz
