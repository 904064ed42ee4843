/*
 * Writes secret files that only their owner may open, and sweeps up temporary files an interrupted
 * write left behind. A write makes and restricts the parent folder, fills a uniquely named
 * temporary file in it, restricts that file and renames it over the target. The sweep knows such
 * files by name alone, so temporary_name_for and the pattern in
 * remove_leftover_owner_only_temporaries must change together.
 */
#include "vault/owner_only.h"

#include "platform/atomic_file.h"
#include "platform/crypto.h"
#include "platform/utf8_text.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace dovoz {

namespace {

std::string system_error_text(int code) { return std::generic_category().message(code); }

constexpr std::string_view temporary_ending = ".tmp";
// A hyphenated version-4 UUID.
constexpr std::size_t uuid_length = 36;

// A path ending in a slash has an empty file name; that and a name that is not UTF-8 become
// "session". For "keys.bin" the result is ".keys.bin." plus a UUID plus ".tmp".
std::string temporary_name_for(std::filesystem::path const& path)
{
    auto name = path.filename().string();
    if (name.empty() || !is_well_formed_utf8(name))
        name = "session";
    return "." + name + "." + uuid_v4() + std::string(temporary_ending);
}

bool is_uuid_text(std::string_view text)
{
    if (text.size() != uuid_length)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        // Only lower-case hex digits pass, so uuid_v4 has to write them that way for the sweep to
        // recognise its files.
        bool hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
        if (hyphen_place ? text[i] != '-' : !hex)
            return false;
    }
    return true;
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

void remove_leftover_owner_only_temporaries(std::filesystem::path const& folder)
{
    remove_leftover_temporary_files(folder, [](std::string_view name) {
        // "." NAME "." UUID ".tmp", NAME never empty.
        if (!name.starts_with('.') || !name.ends_with(temporary_ending))
            return false;
        auto rest = name.substr(0, name.size() - temporary_ending.size());
        // The shortest match is a dot, one byte of NAME, a dot and the UUID: 1 + 1 + 1 + 36 = 39
        // bytes. This also keeps the subtractions below from wrapping round.
        if (rest.size() < uuid_length + 3)
            return false;
        auto uuid = rest.substr(rest.size() - uuid_length);
        return rest[rest.size() - uuid_length - 1] == '.' && is_uuid_text(uuid);
    });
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
    // create_directories leaves the mode of an existing folder alone, so it is set on each write.
    TRY(set_owner_only_file_mode(parent, true));

    AtomicWriteOptions options;
    // Beside the target, because a rename is atomic only within one file system.
    options.temporary = parent / temporary_name_for(path);
    options.mode = 0600;
    options.before_rename = [](std::filesystem::path const& temporary) {
        return set_owner_only_file_mode(temporary, false);
    };
    auto written = write_file_atomically(path, bytes, options);
    if (written.is_error()) {
        auto const& failure = written.error();
        switch (failure.step) {
        case AtomicWriteStep::Create:
            return Error("Failed creating encrypted session file: " + failure.message);
        case AtomicWriteStep::Write:
            return Error("Failed writing encrypted session file: " + failure.message);
        case AtomicWriteStep::Rename:
            return Error("Failed committing encrypted session file: " + failure.message);
        case AtomicWriteStep::Prepare:
            break;
        }
        // The permission step words its own error.
        return Error(failure.message);
    }

    return set_owner_only_file_mode(path, false);
}

} // namespace dovoz
