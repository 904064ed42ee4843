/*
 * Supplies the text defaults of the settings record, its two JSON layouts and its parsing, and
 * merges update-channel records when a whole settings record is about to replace a live one. Text
 * conversion goes through write_record and read_record_text over the field lists in the header, so
 * no key is named here. The merge writes only to the incoming copy and leaves the live record
 * untouched.
 */
#include "store/settings.h"

namespace dovoz {

namespace {

// Deployment hosts of the model files and the release manifest.
constexpr char const* kModelMirrorBase = "https://huggingface.co/vorsel";
constexpr char const* kAgentRevision = "3f9c2a7d5e1b4c8a6f0d2e9b7a5c3e1f8d6b4a20";
constexpr char const* kDovozRevision = "8a1e6c4f2d9b7e5a3c1f0b8d6e4a2c9f7b5d3e11";
constexpr char const* kReleaseHost = "https://releases.vorsel.ai";
constexpr char const* kLegacyReleaseHost = "https://updates.vorsel.dev";
constexpr char const* kManifestPath = "/releases/vorsel-dovoz/manifest.json";

// The download URL field a model channel's update sets; null for the others.
template<typename Settings>
auto* model_channel_download_url(Settings& settings, std::string_view channel)
{
    // The pointer type follows the argument: std::string* for mutable settings and std::string
    // const* for const ones, so one template serves both sides of the merge.
    decltype(&settings.agent_1_7b_download_url) field = nullptr;
    if (channel == kAgentModelChannel)
        field = &settings.agent_1_7b_download_url;
    else if (channel == kGuardModelChannel)
        field = &settings.dovoz_4b_download_url;
    return field;
}

} // namespace

std::string default_inference_backend() { return "built_in"; }
std::string default_chat_model() { return "vorsel-guard-agent-1.7b"; }
std::string default_update_manifest_url() { return std::string(kReleaseHost) + kManifestPath; }
std::string legacy_update_manifest_url() { return std::string(kLegacyReleaseHost) + kManifestPath; }

std::string default_agent_1_7b_download_url()
{
    return std::string(kModelMirrorBase) + "/Vorsel-Doror-Agent-1.7B-Developer-Preview-GGUF/resolve/" + kAgentRevision
        + "/Vorsel-Doror-Agent-1.7B-Preview-Q4_K_M.gguf";
}

std::string default_dovoz_4b_download_url()
{
    return std::string(kModelMirrorBase) + "/Vorsel-Doror-4B-Developer-Preview-Q8_0-GGUF/resolve/" + kDovozRevision
        + "/Vorsel-Doror-4B-Developer-Preview-Q8_0.gguf";
}

std::string to_pretty_text(AppSettings const& settings) { return to_pretty_json(write_record(settings)); }
std::string to_compact_text(AppSettings const& settings) { return to_compact_json(write_record(settings)); }

void keep_newer_channel_records(AppSettings& incoming, AppSettings const& live)
{
    for (auto const& [channel, live_sequence] : live.installed_channel_sequences) {
        auto mine = incoming.installed_channel_sequences.find(channel);
        auto live_applied = live.applied_channel_updates.find(channel);
        // With live at 7, an incoming 5 or no record takes the live data, an incoming 7 goes to
        // the equal case below, and an incoming 9 is kept whole.
        bool live_is_newer = mine == incoming.installed_channel_sequences.end() || mine->second < live_sequence;
        if (live_is_newer) {
            incoming.installed_channel_sequences[channel] = live_sequence;
            // The applied record must describe the sequence stored beside it, so incoming's older
            // one is dropped when live has none.
            if (live_applied != live.applied_channel_updates.end())
                incoming.applied_channel_updates[channel] = live_applied->second;
            else
                incoming.applied_channel_updates.erase(channel);
            // Both calls get the same channel, so a non-null result here means the live lookup is
            // non-null too.
            if (auto* url = model_channel_download_url(incoming, channel))
                *url = *model_channel_download_url(live, channel);
        } else if (mine->second == live_sequence && live_applied != live.applied_channel_updates.end()) {
            // The same release, seen by a copy that dropped the applied record.
            incoming.applied_channel_updates.try_emplace(channel, live_applied->second);
        }
    }
}

Result<AppSettings> app_settings_from_text(std::string_view text) { return read_record_text<AppSettings>(text); }

} // namespace dovoz
