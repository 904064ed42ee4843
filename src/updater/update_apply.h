#pragma once
// Applying one channel's update: the manifest is fetched and the channel
// evaluated again, the entry's signature checked when a public key is
// configured, the artefact downloaded and proved against its SHA-256, then
// handed over: model files replace the catalogue's file through the model
// downloader, the policy bundle is saved in the staging folder, and the
// application's Debian package is checked with dpkg-deb and handed to the
// desktop's opener. Blocking for the whole transfer; run it on a worker.
// Any thread.

#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"
#include "updater/update_check.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

class DownloadManager;
class HttpClient;
class LocalStore;
class SecretVault;

struct ChannelApplyResult {
    std::string channel;
    std::string version;
    std::uint64_t sequence { 0 };
    std::string artifact_path;
    std::string sha256;
    bool signature_verified { false };
    bool opened { false };
    std::string message;

    bool operator==(ChannelApplyResult const&) const = default;
};

DOVOZ_RECORD(ChannelApplyResult,
    field("channel", &S::channel),
    field("version", &S::version),
    field("sequence", &S::sequence),
    field("artifact_path", &S::artifact_path),
    field("sha256", &S::sha256),
    field("signature_verified", &S::signature_verified),
    field("opened", &S::opened),
    field("message", &S::message));

// The staging folder: base/updates, by default beside models/ and logs/ in
// the per-user folder ($HOME/.vorsel-dovoz/updates). Creates nothing.
[[nodiscard]] std::filesystem::path default_updates_dir(std::optional<std::filesystem::path> const& base = std::nullopt);

// Removes the "<name>.part" staging files an interrupted transfer left in
// dir: there is no resume, so they are only dead weight, each as large as
// its artefact. Only while no apply runs, as at start-up.
void remove_leftover_staging_files(std::filesystem::path const& dir);

struct VerifiedFile {
    std::filesystem::path path;
    // Lowercase hexadecimal SHA-256 of the stored file.
    std::string sha256;
};

// Streams url into target_dir/<name>.part, where name is the last component
// of file_name ("update.bin" when there is none), and moves it onto
// target_dir/<name> only when its digest equals expected_sha256 (trimmed,
// compared without regard to ASCII case). A mismatch deletes the staging
// file and leaves any earlier file of that name alone. Redirects are
// followed only to addresses the update endpoint rule accepts.
[[nodiscard]] Result<VerifiedFile> download_verified_file(HttpClient& client, std::string const& url,
    std::string const& file_name, std::string const& expected_sha256, std::filesystem::path const& target_dir,
    std::chrono::milliseconds timeout = std::chrono::seconds(300));

// A semantic version in Debian's form: the "-" before a pre-release becomes
// "~", which sorts before the release ("0.2.0-preview.1" -> "0.2.0~preview.1").
[[nodiscard]] std::string debian_package_version(std::string_view version);

// The package's file name for a version, as the build names it
// ("vorsel-guard-desktop_0.2.0~preview.1_amd64.deb"): the installer's name
// when its download URL names none.
[[nodiscard]] std::string default_installer_file_name(std::string_view version);

// How the application's installer is checked and handed to the desktop: the
// check is run with its arguments and then the file's path; the opener gets
// the path as its one argument.
struct InstallerTools {
    std::filesystem::path check_program { "dpkg-deb" };
    std::vector<std::string> check_arguments { "--info" };
    std::filesystem::path opener { "xdg-open" };
};

// The tools in use: these defaults, unless a test harness replaced them.
[[nodiscard]] InstallerTools installer_tools();

// The shared services an apply uses.
struct UpdateServices {
    HttpClient& client;
    LocalStore& store;
    SecretVault& keychain;
    DownloadManager& downloads;
};

// The command's body. auto_open absent means true.
[[nodiscard]] Result<ChannelApplyResult> apply_channel_update(UpdateServices const& services,
    std::string const& channel, std::optional<std::string> const& endpoint_override,
    std::optional<bool> auto_open, UpdaterOptions const& options);

} // namespace dovoz
