#pragma once
// The user settings record, its sub-records, built-in defaults and JSON
// forms: pretty for settings.json, compact for command replies. Reading is
// all or nothing. Plain values; any thread.

#include "auth/firebase_config.h"
#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"

#include <cstdint>
#include <map>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

enum class ThemePreference {
    Dark,
    Light,
    System,
};

template<> struct EnumNames<ThemePreference> {
    static constexpr std::string_view name = "ThemePreference";
    static constexpr std::array values {
        std::pair { ThemePreference::Dark, std::string_view("dark") },
        std::pair { ThemePreference::Light, std::string_view("light") },
        std::pair { ThemePreference::System, std::string_view("system") },
    };
};

struct PrivacySettings {
    bool store_sensitive_prompts { false };
    std::uint32_t retention_days { 7 };
    bool telemetry_enabled { false };

    bool operator==(PrivacySettings const&) const = default;
};

struct ThirdPartyConsent {
    std::string model_name;
    std::int64_t accepted_at_ms { 0 };
    bool warning_acknowledged { false };

    bool operator==(ThirdPartyConsent const&) const = default;
};

// What an applied update put in place for one channel, kept so that later
// checks and the model listing compare against the release now installed
// rather than the one the build shipped.
struct AppliedChannelUpdate {
    std::string version;
    std::uint64_t sequence { 0 };
    // Lowercase hexadecimal SHA-256 of the installed artefact.
    std::string sha256;
    // Its size, when known.
    std::optional<std::uint64_t> bytes;

    bool operator==(AppliedChannelUpdate const&) const = default;
};

// The two model channels, whose applied release also sets a download URL.
inline constexpr std::string_view kAgentModelChannel = "agent-1.7b";
inline constexpr std::string_view kGuardModelChannel = "dovoz-4b";

// The guard model that needs no consent.
inline constexpr std::string_view kDefaultSecurityModel = "vorsel-guard-4b";

[[nodiscard]] std::string default_inference_backend();
[[nodiscard]] std::string default_chat_model();
[[nodiscard]] std::string default_update_manifest_url();
[[nodiscard]] std::string default_agent_1_7b_download_url();
[[nodiscard]] std::string default_dovoz_4b_download_url();
// The manifest URL of earlier versions, replaced when the store opens.
[[nodiscard]] std::string legacy_update_manifest_url();

struct AppSettings {
    ThemePreference theme { ThemePreference::Dark };
    std::string ollama_endpoint { "http://127.0.0.1:11434" };
    bool allow_insecure_remote_ollama { false };
    std::string active_security_model { kDefaultSecurityModel };
    std::optional<ThirdPartyConsent> third_party_consent;
    std::uint64_t dovoz_timeout_ms { 8000 };
    bool inspect_responses { true };
    std::string external_provider_id { "built_in" };
    std::string external_model { "vorsel-guard-agent-1.7b" };
    std::string custom_openai_base_url;
    PrivacySettings privacy;
    bool onboarding_completed { false };
    std::string inference_backend { default_inference_backend() };
    std::string active_chat_model { default_chat_model() };
    std::uint32_t context_length { 4096 };
    bool prefer_metal_gpu { true };
    bool low_memory_mode { false };
    bool local_only_privacy_mode { true };
    std::optional<std::string> custom_llama_server_path;
    std::string agent_1_7b_download_url { default_agent_1_7b_download_url() };
    std::string dovoz_4b_download_url { default_dovoz_4b_download_url() };
    std::string update_manifest_url { default_update_manifest_url() };
    std::string updater_pubkey;
    FirebaseConfig firebase_config { FirebaseConfig::vorsel_public_defaults() };
    std::map<std::string, std::uint64_t> installed_channel_sequences;
    std::map<std::string, AppliedChannelUpdate> applied_channel_updates;

    // Every built-in default (a default-constructed record).
    [[nodiscard]] static AppSettings defaults() { return {}; }

    bool operator==(AppSettings const&) const = default;
};

// The file layout (two-space indent, no final line break) and the reply layout.
[[nodiscard]] std::string to_pretty_text(AppSettings const& settings);
[[nodiscard]] std::string to_compact_text(AppSettings const& settings);

// Reads settings.json: one JSON object, white space around it allowed;
// duplicate keys and trailing text fail. Keys of a later version are passed
// over; a wrong type, an unknown theme or a missing required key fails the
// whole record, with a text that names the problem.
[[nodiscard]] Result<AppSettings> app_settings_from_text(std::string_view text);

// Keeps what the update channel recorded in `live` wherever `incoming` (a
// whole record saved from elsewhere, possibly read before the update) holds
// an older view of a channel: per channel the higher recorded sequence wins,
// together with its applied release and, for the two model channels, its
// download URL. A channel incoming does not record at all counts as older.
void keep_newer_channel_records(AppSettings& incoming, AppSettings const& live);

DOVOZ_RECORD(PrivacySettings,
    field("store_sensitive_prompts", &S::store_sensitive_prompts),
    field("retention_days", &S::retention_days),
    field("telemetry_enabled", &S::telemetry_enabled));

DOVOZ_RECORD(ThirdPartyConsent,
    field("model_name", &S::model_name),
    field("accepted_at_ms", &S::accepted_at_ms),
    field("warning_acknowledged", &S::warning_acknowledged));

DOVOZ_RECORD(AppliedChannelUpdate,
    field("version", &S::version),
    field("sequence", &S::sequence),
    field("sha256", &S::sha256),
    field("bytes", &S::bytes).optional());

// The keys after `privacy` came with later versions, so an older file may
// lack them: absent means the value the record starts with, except that the
// download URLs read as empty and the identity configuration as all empty,
// which the store's opening step fills back in. null is refused but for the
// two optional values.
DOVOZ_RECORD(AppSettings,
    field("theme", &S::theme),
    field("ollama_endpoint", &S::ollama_endpoint),
    field("allow_insecure_remote_ollama", &S::allow_insecure_remote_ollama),
    field("active_security_model", &S::active_security_model),
    field("third_party_consent", &S::third_party_consent).optional(),
    field("dovoz_timeout_ms", &S::dovoz_timeout_ms),
    field("inspect_responses", &S::inspect_responses),
    field("external_provider_id", &S::external_provider_id),
    field("external_model", &S::external_model),
    field("custom_openai_base_url", &S::custom_openai_base_url),
    field("privacy", &S::privacy),
    field("onboarding_completed", &S::onboarding_completed).optional(),
    field("inference_backend", &S::inference_backend).optional(),
    field("active_chat_model", &S::active_chat_model).optional(),
    field("context_length", &S::context_length).optional(),
    field("prefer_metal_gpu", &S::prefer_metal_gpu).optional(),
    field("low_memory_mode", &S::low_memory_mode).optional(),
    field("local_only_privacy_mode", &S::local_only_privacy_mode).optional(),
    field("custom_llama_server_path", &S::custom_llama_server_path).optional(),
    field("agent_1_7b_download_url", &S::agent_1_7b_download_url).optional(std::string()),
    field("dovoz_4b_download_url", &S::dovoz_4b_download_url).optional(std::string()),
    field("update_manifest_url", &S::update_manifest_url).optional(),
    field("updater_pubkey", &S::updater_pubkey).optional(),
    field("firebase_config", &S::firebase_config).optional(FirebaseConfig {}),
    field("installed_channel_sequences", &S::installed_channel_sequences).optional(),
    field("applied_channel_updates", &S::applied_channel_updates).optional());

} // namespace dovoz
