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

Error in_field(std::string_view key, Error const& inner)
{
    return Error("field `" + std::string(key) + "`: " + inner.message);
}

// Reads a nested record under key, putting the key before its errors.
template<typename T>
Result<T> nested(Json const& value, std::string_view key, Result<T> (*read)(Json const&))
{
    auto outcome = read(value);
    if (outcome.is_error())
        return in_field(key, outcome.error());
    return outcome.release_value();
}

Result<ThemePreference> read_theme(Json const& value)
{
    if (!value.is_string())
        return Error(describe_type_mismatch(value, "a string"));
    auto text = value.get<std::string>();
    if (text == "dark")
        return ThemePreference::Dark;
    if (text == "light")
        return ThemePreference::Light;
    if (text == "system")
        return ThemePreference::System;
    return Error("unknown variant `" + text + "`, expected one of `dark`, `light`, `system`");
}

using ChannelSequences = std::map<std::string, std::uint64_t>;

Result<ChannelSequences> read_sequences(Json const& value)
{
    if (!value.is_object())
        return Error(describe_type_mismatch(value, "a map"));
    ChannelSequences out;
    for (auto const& [channel, sequence] : value.items())
        out[channel] = TRY(ObjectReader::read_integer<std::uint64_t>(sequence, channel));
    return out;
}

Result<AppliedChannelUpdate> read_applied(Json const& value)
{
    auto reader = TRY(ObjectReader::create(value, "a map"));
    AppliedChannelUpdate applied;
    applied.version = TRY(reader.required_string("version"));
    applied.sequence = TRY(reader.required_integer<std::uint64_t>("sequence"));
    applied.sha256 = TRY(reader.required_string("sha256"));
    applied.bytes = TRY(reader.optional_integer<std::uint64_t>("bytes"));
    return applied;
}

using AppliedUpdates = std::map<std::string, AppliedChannelUpdate>;

Result<AppliedUpdates> read_applied_updates(Json const& value)
{
    if (!value.is_object())
        return Error(describe_type_mismatch(value, "a map"));
    AppliedUpdates out;
    for (auto const& [channel, applied] : value.items())
        out[channel] = TRY(nested<AppliedChannelUpdate>(applied, channel, read_applied));
    return out;
}

// The download URL field a model channel's update sets; null for the others.
template<typename Settings>
auto* model_channel_download_url(Settings& settings, std::string_view channel)
{
    decltype(&settings.agent_1_7b_download_url) field = nullptr;
    if (channel == kAgentModelChannel)
        field = &settings.agent_1_7b_download_url;
    else if (channel == kGuardModelChannel)
        field = &settings.dovoz_4b_download_url;
    return field;
}

} // namespace

std::string_view theme_name(ThemePreference theme)
{
    switch (theme) {
    case ThemePreference::Dark:
        return "dark";
    case ThemePreference::Light:
        return "light";
    case ThemePreference::System:
        return "system";
    }
    return "dark";
}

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

OrderedJson to_json(PrivacySettings const& privacy)
{
    OrderedJson out = OrderedJson::object();
    out["store_sensitive_prompts"] = privacy.store_sensitive_prompts;
    out["retention_days"] = privacy.retention_days;
    out["telemetry_enabled"] = privacy.telemetry_enabled;
    return out;
}

OrderedJson to_json(ThirdPartyConsent const& consent)
{
    OrderedJson out = OrderedJson::object();
    out["model_name"] = consent.model_name;
    out["accepted_at_ms"] = consent.accepted_at_ms;
    out["warning_acknowledged"] = consent.warning_acknowledged;
    return out;
}

OrderedJson to_json(AppliedChannelUpdate const& applied)
{
    OrderedJson out = OrderedJson::object();
    out["version"] = applied.version;
    out["sequence"] = applied.sequence;
    out["sha256"] = applied.sha256;
    out["bytes"] = to_json_or_null(applied.bytes);
    return out;
}

OrderedJson to_json(AppSettings const& s)
{
    OrderedJson out = OrderedJson::object();
    out["theme"] = std::string(theme_name(s.theme));
    out["ollama_endpoint"] = s.ollama_endpoint;
    out["allow_insecure_remote_ollama"] = s.allow_insecure_remote_ollama;
    out["active_security_model"] = s.active_security_model;
    out["third_party_consent"] = to_json_or_null(s.third_party_consent);
    out["dovoz_timeout_ms"] = s.dovoz_timeout_ms;
    out["inspect_responses"] = s.inspect_responses;
    out["external_provider_id"] = s.external_provider_id;
    out["external_model"] = s.external_model;
    out["custom_openai_base_url"] = s.custom_openai_base_url;
    out["privacy"] = to_json(s.privacy);
    out["onboarding_completed"] = s.onboarding_completed;
    out["inference_backend"] = s.inference_backend;
    out["active_chat_model"] = s.active_chat_model;
    out["context_length"] = s.context_length;
    out["prefer_metal_gpu"] = s.prefer_metal_gpu;
    out["low_memory_mode"] = s.low_memory_mode;
    out["local_only_privacy_mode"] = s.local_only_privacy_mode;
    out["custom_llama_server_path"] = to_json_or_null(s.custom_llama_server_path);
    out["agent_1_7b_download_url"] = s.agent_1_7b_download_url;
    out["dovoz_4b_download_url"] = s.dovoz_4b_download_url;
    out["update_manifest_url"] = s.update_manifest_url;
    out["updater_pubkey"] = s.updater_pubkey;
    out["firebase_config"] = to_json(s.firebase_config);
    auto sequences = OrderedJson::object();
    for (auto const& [channel, sequence] : s.installed_channel_sequences)
        sequences[channel] = sequence;
    out["installed_channel_sequences"] = std::move(sequences);
    auto applied = OrderedJson::object();
    for (auto const& [channel, record] : s.applied_channel_updates)
        applied[channel] = to_json(record);
    out["applied_channel_updates"] = std::move(applied);
    return out;
}

std::string to_pretty_text(AppSettings const& settings) { return to_pretty_json(to_json(settings)); }
std::string to_compact_text(AppSettings const& settings) { return to_compact_json(to_json(settings)); }

Result<PrivacySettings> privacy_settings_from_json(Json const& value)
{
    auto reader = TRY(ObjectReader::create(value, "a map"));
    PrivacySettings privacy;
    privacy.store_sensitive_prompts = TRY(reader.required_bool("store_sensitive_prompts"));
    privacy.retention_days = TRY(reader.required_integer<std::uint32_t>("retention_days"));
    privacy.telemetry_enabled = TRY(reader.required_bool("telemetry_enabled"));
    return privacy;
}

Result<ThirdPartyConsent> third_party_consent_from_json(Json const& value)
{
    auto reader = TRY(ObjectReader::create(value, "a map"));
    ThirdPartyConsent consent;
    consent.model_name = TRY(reader.required_string("model_name"));
    consent.accepted_at_ms = TRY(reader.required_integer<std::int64_t>("accepted_at_ms"));
    consent.warning_acknowledged = TRY(reader.required_bool("warning_acknowledged"));
    return consent;
}

Result<AppSettings> app_settings_from_json(Json const& value)
{
    auto reader = TRY(ObjectReader::create(value, "a map"));
    AppSettings s;

    auto const* theme = reader.find("theme");
    if (!theme)
        return Error("missing field `theme`");
    s.theme = TRY(nested<ThemePreference>(*theme, "theme", read_theme));
    s.ollama_endpoint = TRY(reader.required_string("ollama_endpoint"));
    s.allow_insecure_remote_ollama = TRY(reader.required_bool("allow_insecure_remote_ollama"));
    s.active_security_model = TRY(reader.required_string("active_security_model"));
    if (auto const* consent = reader.find("third_party_consent"); consent && !consent->is_null())
        s.third_party_consent = TRY(nested<ThirdPartyConsent>(*consent, "third_party_consent", third_party_consent_from_json));
    s.dovoz_timeout_ms = TRY(reader.required_integer<std::uint64_t>("dovoz_timeout_ms"));
    s.inspect_responses = TRY(reader.required_bool("inspect_responses"));
    s.external_provider_id = TRY(reader.required_string("external_provider_id"));
    s.external_model = TRY(reader.required_string("external_model"));
    s.custom_openai_base_url = TRY(reader.required_string("custom_openai_base_url"));
    auto const* privacy = reader.find("privacy");
    if (!privacy)
        return Error("missing field `privacy`");
    s.privacy = TRY(nested<PrivacySettings>(*privacy, "privacy", privacy_settings_from_json));

    // Keys that later versions added: absent means the value the record
    // starts with here; null is still refused, except for the server path.
    // Note that absence differs from the built-in default for the download
    // URLs (empty) and firebase_config (all fields empty); the store's opening
    // step fills those back in.
    s.agent_1_7b_download_url.clear();
    s.dovoz_4b_download_url.clear();
    s.firebase_config = FirebaseConfig {};
    if (reader.has("onboarding_completed"))
        s.onboarding_completed = TRY(reader.required_bool("onboarding_completed"));
    if (reader.has("inference_backend"))
        s.inference_backend = TRY(reader.required_string("inference_backend"));
    if (reader.has("active_chat_model"))
        s.active_chat_model = TRY(reader.required_string("active_chat_model"));
    if (reader.has("context_length"))
        s.context_length = TRY(reader.required_integer<std::uint32_t>("context_length"));
    if (reader.has("prefer_metal_gpu"))
        s.prefer_metal_gpu = TRY(reader.required_bool("prefer_metal_gpu"));
    if (reader.has("low_memory_mode"))
        s.low_memory_mode = TRY(reader.required_bool("low_memory_mode"));
    if (reader.has("local_only_privacy_mode"))
        s.local_only_privacy_mode = TRY(reader.required_bool("local_only_privacy_mode"));
    s.custom_llama_server_path = TRY(reader.optional_string("custom_llama_server_path"));
    if (reader.has("agent_1_7b_download_url"))
        s.agent_1_7b_download_url = TRY(reader.required_string("agent_1_7b_download_url"));
    if (reader.has("dovoz_4b_download_url"))
        s.dovoz_4b_download_url = TRY(reader.required_string("dovoz_4b_download_url"));
    if (reader.has("update_manifest_url"))
        s.update_manifest_url = TRY(reader.required_string("update_manifest_url"));
    if (reader.has("updater_pubkey"))
        s.updater_pubkey = TRY(reader.required_string("updater_pubkey"));
    if (auto const* config = reader.find("firebase_config"))
        s.firebase_config = TRY(nested<FirebaseConfig>(*config, "firebase_config", firebase_config_from_json));
    if (auto const* sequences = reader.find("installed_channel_sequences"))
        s.installed_channel_sequences
            = TRY(nested<ChannelSequences>(*sequences, "installed_channel_sequences", read_sequences));
    if (auto const* applied = reader.find("applied_channel_updates"))
        s.applied_channel_updates
            = TRY(nested<AppliedUpdates>(*applied, "applied_channel_updates", read_applied_updates));
    return s;
}

void keep_newer_channel_records(AppSettings& incoming, AppSettings const& live)
{
    for (auto const& [channel, live_sequence] : live.installed_channel_sequences) {
        auto mine = incoming.installed_channel_sequences.find(channel);
        auto live_applied = live.applied_channel_updates.find(channel);
        bool live_is_newer = mine == incoming.installed_channel_sequences.end() || mine->second < live_sequence;
        if (live_is_newer) {
            incoming.installed_channel_sequences[channel] = live_sequence;
            if (live_applied != live.applied_channel_updates.end())
                incoming.applied_channel_updates[channel] = live_applied->second;
            else
                incoming.applied_channel_updates.erase(channel);
            if (auto* url = model_channel_download_url(incoming, channel))
                *url = *model_channel_download_url(live, channel);
        } else if (mine->second == live_sequence && live_applied != live.applied_channel_updates.end()) {
            // The same release, seen by a copy that dropped the applied record.
            incoming.applied_channel_updates.try_emplace(channel, live_applied->second);
        }
    }
}

Result<AppSettings> app_settings_from_text(std::string_view text)
{
    auto value = TRY(parse_json_strict(text));
    return app_settings_from_json(value);
}

} // namespace dovoz
