#pragma once
// The release manifest the update server publishes, its strict reading, the
// four update channels with what this build counts as installed, the
// built-in baseline manifest, and the Ed25519 check of one channel entry.
// Pure apart from reading the environment for the public key; any thread.

#include "platform/json.h"
#include "platform/result.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

struct AppSettings;

// One channel's newest release.
struct UpdateChannelEntry {
    std::string channel;
    std::string version;
    std::uint64_t sequence { 0 };
    std::string published_at;
    std::string release_stage;
    std::optional<std::string> download_url;
    std::optional<std::string> sha256;
    std::optional<std::string> signature;
    std::vector<std::string> release_notes;
    bool mandatory { false };

    bool operator==(UpdateChannelEntry const&) const = default;
};

struct VorselReleaseManifest {
    std::string schema_version;
    std::string product;
    std::string release_stage;
    std::string generated_at;
    std::optional<std::string> public_key_fingerprint;
    // Channel name (the key in the document) to its entry.
    std::map<std::string, UpdateChannelEntry> channels;

    bool operator==(VorselReleaseManifest const&) const = default;
};

[[nodiscard]] OrderedJson to_json(UpdateChannelEntry const& entry);
[[nodiscard]] OrderedJson to_json(VorselReleaseManifest const& manifest);

// Reads a manifest strictly: one JSON value and nothing after it, no key
// twice in any object, every required key present with its type, sequence an
// integer from 0 to 2^64-1; unknown keys are skipped and nothing is trimmed.
// The error describes the first problem.
[[nodiscard]] Result<VorselReleaseManifest> parse_release_manifest(std::string_view text);

// The channels in the order every report lists them.
inline constexpr std::array<std::string_view, 4> kUpdateChannels = { "app", "agent-1.7b", "dovoz-4b", "policies" };

// The version this build ships on a channel ("app" is the application's own
// version, given by the caller); nullopt for a name outside the four.
[[nodiscard]] std::optional<std::string> build_channel_version(std::string_view channel, std::string_view app_version);

// The manifest that stands in when no usable remote one is at hand: exactly
// what this build ships, with the baseline sequences.
[[nodiscard]] VorselReleaseManifest local_baseline_manifest(std::string_view app_version);

// "channel:version:sequence:sha256:download_url", values exactly as sent,
// empty for an absent digest or URL. Its UTF-8 bytes are what is signed.
[[nodiscard]] std::string canonical_update_signing_message(UpdateChannelEntry const& entry);

// True only when the entry carries a signature that verifies under the key.
// Key and signature are hexadecimal text, trimmed; anything malformed is false.
[[nodiscard]] bool verify_ed25519_channel_signature(std::string_view public_key_hex, UpdateChannelEntry const& entry);

// The update public key: the settings' updater_pubkey, trimmed; when blank,
// VORSEL_UPDATER_PUBKEY, trimmed; nullopt when neither gives one. Its form
// is not tested here.
[[nodiscard]] std::optional<std::string> resolve_update_public_key(AppSettings const& settings);

} // namespace dovoz
