#pragma once
// The update check: for each of the four channels, what is installed, what
// the release manifest offers and whether that offer may be applied. The
// evaluation, the endpoint rule and the version order are shared with the
// apply command. The check itself never fails: without a usable remote
// manifest it reports the built-in baseline and says why. Blocking (one
// HTTP request); run it on a worker. Any thread.

#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"
#include "updater/release_manifest.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dovoz {

class HttpClient;
class LocalStore;
struct AppSettings;

// What the update commands take from the build and how long they wait.
struct UpdaterOptions {
    std::string app_version;
    std::chrono::milliseconds check_timeout { std::chrono::seconds(10) };
    std::chrono::milliseconds apply_manifest_timeout { std::chrono::seconds(15) };
    std::chrono::milliseconds artifact_timeout { std::chrono::seconds(300) };
};

// A manifest larger than this is malformed; the rest of it is never read.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

struct ChannelUpdateStatus {
    std::string channel;
    std::string current_version;
    std::uint64_t current_sequence { 0 };
    std::optional<std::string> latest_version;
    std::optional<std::uint64_t> latest_sequence;
    bool update_available { false };
    bool downgrade_blocked { false };
    bool signature_present { false };
    bool checksum_present { false };
    std::optional<std::string> download_url;
    std::vector<std::string> release_notes;
    // "check_failed", "downgrade_rejected", "up_to_date", "verified_available",
    // "unsigned_unverified" or "signature_invalid".
    std::string verification_status;
    std::string message;

    bool operator==(ChannelUpdateStatus const&) const = default;
};

struct UpdateCheckReport {
    std::string endpoint;
    std::int64_t checked_at_ms { 0 };
    bool updater_pubkey_configured { false };
    std::vector<ChannelUpdateStatus> channels;
    std::optional<std::string> error;

    bool operator==(UpdateCheckReport const&) const = default;
};

DOVOZ_RECORD(ChannelUpdateStatus,
    field("channel", &S::channel),
    field("current_version", &S::current_version),
    field("current_sequence", &S::current_sequence),
    field("latest_version", &S::latest_version),
    field("latest_sequence", &S::latest_sequence),
    field("update_available", &S::update_available),
    field("downgrade_blocked", &S::downgrade_blocked),
    field("signature_present", &S::signature_present),
    field("checksum_present", &S::checksum_present),
    field("download_url", &S::download_url),
    field("release_notes", &S::release_notes),
    field("verification_status", &S::verification_status),
    field("message", &S::message));

DOVOZ_RECORD(UpdateCheckReport,
    field("endpoint", &S::endpoint),
    field("checked_at_ms", &S::checked_at_ms),
    field("updater_pubkey_configured", &S::updater_pubkey_configured),
    field("channels", &S::channels),
    field("error", &S::error));

// The trimmed text when it is an https URL, or http to 127.0.0.1 or
// localhost; otherwise the sentence that says why not.
[[nodiscard]] Result<std::string> validate_update_endpoint(std::string_view url);

struct SemverTuple {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    // After the first "-"; empty when there is none.
    std::string pre_release;
};

// "1.2.3" or "1.2.3-pre.1", white space and leading "v"s ignored; nullopt
// for anything else (a build suffix on the patch number included).
[[nodiscard]] std::optional<SemverTuple> parse_semver_tuple(std::string_view text);
// Release order: numbers first, then pre-release precedence as Semantic
// Versioning 2.0 gives it (identifiers split at ".", numeric ones compared as
// numbers and before alphanumeric ones, a longer list after its prefix, a
// release after its pre-releases, build metadata ignored). Nullopt when
// either side does not parse.
[[nodiscard]] std::optional<std::strong_ordering> compare_semver(std::string_view a, std::string_view b);

// What counts as installed on a channel.
struct InstalledChannel {
    std::string version;
    std::uint64_t sequence { 1 };
};

// The version of the update last applied to the channel, else the build's;
// the recorded sequence, else the baseline's, else 1.
[[nodiscard]] InstalledChannel installed_channel_state(std::string_view channel, AppSettings const& settings,
    VorselReleaseManifest const& baseline, std::string_view app_version);

// One channel's verdict on its manifest entry (null: the manifest lacks the
// channel). Touches nothing; signatures are left to the callers.
[[nodiscard]] ChannelUpdateStatus evaluate_channel_update(std::string_view channel,
    std::string_view installed_version, std::uint64_t installed_sequence, UpdateChannelEntry const* entry);

// The four channels evaluated against the baseline manifest.
[[nodiscard]] std::vector<ChannelUpdateStatus> baseline_channel_statuses(AppSettings const& settings,
    std::string_view app_version);

// Why a manifest could not be had, so each command can word it its own way.
struct ManifestFetchError {
    enum class Kind {
        Request,    // no answer, a time-out, or a refused redirect
        HttpStatus, // an answer outside 200-299
        Malformed,  // not a manifest, or larger than kMaxManifestBytes
    };
    Kind kind;
    // The client's or the reader's description; for HttpStatus "503 Service Unavailable".
    std::string detail;
};

// GETs a validated endpoint with no headers of its own, following only
// redirects whose targets pass validate_update_endpoint.
[[nodiscard]] std::variant<VorselReleaseManifest, ManifestFetchError> fetch_release_manifest(HttpClient& client,
    std::string const& endpoint, std::chrono::milliseconds timeout);

// The command's body; never fails.
[[nodiscard]] UpdateCheckReport check_remote_updates(HttpClient& client, LocalStore& store,
    std::optional<std::string> const& endpoint_override, UpdaterOptions const& options);

} // namespace dovoz
