/*
 * Pins down how the settings record is turned into text and back. Many input texts come from a
 * minimal record with only the required keys, changed one key at a time by with and without, and
 * go to app_settings_from_text; the other direction compares to_pretty_text and to_compact_text
 * with exact expected text. Both layouts must read back to an equal record, and a single broken
 * rule makes the whole reading fail. The last test covers the merge of a stale record with a live
 * one, which works on records alone without any text.
 */
#include "store/settings.h"

#include <gtest/gtest.h>


using namespace dovoz;

namespace {

// The ten keys a record cannot do without.
constexpr char const* kRequiredOnly = R"({
  "theme": "light",
  "ollama_endpoint": "http://127.0.0.1:11434",
  "allow_insecure_remote_ollama": false,
  "active_security_model": "vorsel-guard-4b",
  "dovoz_timeout_ms": 8000,
  "inspect_responses": true,
  "external_provider_id": "built_in",
  "external_model": "vorsel-guard-agent-1.7b",
  "custom_openai_base_url": "",
  "privacy": {"store_sensitive_prompts": false, "retention_days": 7, "telemetry_enabled": false}
})";

Json required_only() { return Json::parse(kRequiredOnly); }

// Replaces the key, or adds it when the record has none, which serves for optional and unknown
// keys too. Passing nullptr writes an explicit null, which is not the same as a missing key: null
// for onboarding_completed is refused, while leaving it out is fine.
std::string with(char const* key, Json value)
{
    auto record = required_only();
    record[key] = std::move(value);
    return record.dump();
}

std::string without(char const* key)
{
    auto record = required_only();
    record.erase(key);
    return record.dump();
}

} // namespace

TEST(AppSettings, defaults_are_written_with_all_25_keys_in_order_in_the_file_layout)
{
    // The addresses and Firebase values come from the functions that supply them, so this test
    // fixes the layout, the key order and the other defaults, not those values. They are pasted in
    // without escaping, which works only as long as they hold no character that JSON would escape.
    auto firebase = FirebaseConfig::vorsel_public_defaults();
    auto expected = std::string(R"({
  "theme": "dark",
  "ollama_endpoint": "http://127.0.0.1:11434",
  "allow_insecure_remote_ollama": false,
  "active_security_model": "vorsel-guard-4b",
  "third_party_consent": null,
  "dovoz_timeout_ms": 8000,
  "inspect_responses": true,
  "external_provider_id": "built_in",
  "external_model": "vorsel-guard-agent-1.7b",
  "custom_openai_base_url": "",
  "privacy": {
    "store_sensitive_prompts": false,
    "retention_days": 7,
    "telemetry_enabled": false
  },
  "onboarding_completed": false,
  "inference_backend": "built_in",
  "active_chat_model": "vorsel-guard-agent-1.7b",
  "context_length": 4096,
  "prefer_metal_gpu": true,
  "low_memory_mode": false,
  "local_only_privacy_mode": true,
  "custom_llama_server_path": null,
  "agent_1_7b_download_url": ")") + default_agent_1_7b_download_url() + R"(",
  "dovoz_4b_download_url": ")" + default_dovoz_4b_download_url() + R"(",
  "update_manifest_url": ")" + default_update_manifest_url() + R"(",
  "updater_pubkey": "",
  "firebase_config": {
    "project_id": ")" + firebase.project_id + R"(",
    "api_key": ")" + firebase.api_key + R"(",
    "auth_domain": ")" + firebase.auth_domain + R"(",
    "app_id": ")" + firebase.app_id + R"(",
    "google_client_id": "",
    "google_client_secret": ""
  },
  "installed_channel_sequences": {},
  "applied_channel_updates": {}
})";
    auto pretty = to_pretty_text(AppSettings::defaults());
    EXPECT_EQ(pretty, expected);
    // The reply layout: the same keys and order with no white space.
    EXPECT_EQ(to_compact_text(AppSettings::defaults()), OrderedJson::parse(expected).dump());
    // Holds only because no default value contains a blank; a default with a space in it would
    // fail here even if the layout were right.
    EXPECT_EQ(to_compact_text(AppSettings::defaults()).find_first_of(" \n"), std::string::npos);
}

TEST(AppSettings, built_in_urls_have_the_published_shapes)
{
    // https://HOST/ORGANISATION/REPOSITORY/resolve/REVISION/FILE, the revision pinned as 40 hex digits.
    struct Case {
        std::string url;
        char const* repository;
        char const* file;
    };
    for (auto const& [url, repository, file] : { Case { default_agent_1_7b_download_url(),
                                                     "Vorsel-Doror-Agent-1.7B-Developer-Preview-GGUF",
                                                     "Vorsel-Doror-Agent-1.7B-Preview-Q4_K_M.gguf" },
             Case { default_dovoz_4b_download_url(), "Vorsel-Doror-4B-Developer-Preview-Q8_0-GGUF",
                 "Vorsel-Doror-4B-Developer-Preview-Q8_0.gguf" } }) {
        ASSERT_EQ(url.rfind("https://", 0), 0u) << url;
        std::vector<std::string> segments;
        std::string_view rest = std::string_view(url).substr(8);
        // Cuts off one piece per slash. For host/a/b it collects host and a, then stops with b
        // left over, which the line after the loop adds. A trailing slash would therefore yield an
        // empty last segment.
        for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
            segments.emplace_back(rest.substr(0, slash));
            rest.remove_prefix(slash + 1);
        }
        segments.emplace_back(rest);
        ASSERT_EQ(segments.size(), 6u) << url; // The host and five path segments.
        EXPECT_FALSE(segments[1].empty());
        EXPECT_EQ(segments[2], repository);
        EXPECT_EQ(segments[3], "resolve");
        // Length and alphabet together demand 40 lower-case hex digits. A branch name such as main
        // fails both checks.
        EXPECT_EQ(segments[4].size(), 40u);
        EXPECT_EQ(segments[4].find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(segments[5], file);
    }

    for (auto const& manifest : { default_update_manifest_url(), legacy_update_manifest_url() }) {
        EXPECT_EQ(manifest.rfind("https://", 0), 0u) << manifest;
        // Starts at 8 to pass over the two slashes of the scheme, which sit at positions 6 and 7.
        auto path = manifest.find('/', 8);
        ASSERT_NE(path, std::string::npos);
        EXPECT_EQ(manifest.substr(path), "/releases/vorsel-dovoz/manifest.json");
    }
    // Both addresses were just shown to share scheme and path, so what differs must be the host
    // part. They have to differ because opening a store replaces the old address by the new one.
    EXPECT_NE(default_update_manifest_url(), legacy_update_manifest_url());
}

TEST(AppSettings, round_trips_through_both_layouts)
{
    auto settings = AppSettings::defaults();
    settings.theme = ThemePreference::System;
    settings.active_security_model = "acme-guard";
    settings.third_party_consent = ThirdPartyConsent { "acme-guard", -5, true };
    // This is 2^64 - 1, the largest unsigned 64-bit value. A detour through a double would round
    // it to 2^64 and break the comparison.
    settings.dovoz_timeout_ms = 18446744073709551615ull;
    // 4294967295 is 2^32 - 1, the largest retention_days that can be read; the table of failures
    // below has 4294967296 refused.
    settings.privacy = { true, 4294967295u, false };
    settings.custom_llama_server_path = "/opt/llama server/bin";
    settings.custom_openai_base_url = "https://example.net/v1 \"quoted\" \u00e9";
    settings.installed_channel_sequences = { { "agent-1.7b", 3 }, { "installer", 18446744073709551615ull } };
    settings.firebase_config.google_client_secret = "s3cret";
    settings.applied_channel_updates = { { "agent-1.7b", { "0.7.0", 3, std::string(64, 'a'), 12 } },
        { "policies", { "1.2.0-rc.1", 4, std::string(64, 'b'), std::nullopt } } };
    // Every other key away from its default too, so a key the declaration left out would show.
    settings.ollama_endpoint = "http://10.0.0.5:11434";
    settings.allow_insecure_remote_ollama = true;
    settings.inspect_responses = false;
    settings.external_provider_id = "custom_openai";
    settings.external_model = "acme-7b";
    // Overrides the false given with privacy above. Writing and reading keep it true; switching
    // telemetry off is the work of the store's save, not of the text form.
    settings.privacy.telemetry_enabled = true;
    settings.onboarding_completed = true;
    settings.inference_backend = "ollama";
    settings.active_chat_model = "acme-chat";
    settings.context_length = 32768;
    settings.prefer_metal_gpu = false;
    settings.low_memory_mode = true;
    settings.local_only_privacy_mode = false;
    settings.agent_1_7b_download_url = "https://mirror.example/agent.gguf";
    settings.dovoz_4b_download_url = "https://mirror.example/guard.gguf";
    settings.update_manifest_url = "https://mirror.example/manifest.json";
    settings.updater_pubkey = "cHVibGljIGtleQ==";

    // In the second round the variable holds the altered record, not the defaults.
    for (auto const& defaults : { AppSettings::defaults(), settings }) {
        auto from_file = app_settings_from_text(to_pretty_text(defaults));
        ASSERT_TRUE(from_file.is_ok()) << from_file.error_text();
        EXPECT_EQ(from_file.value(), defaults);
        auto from_reply = app_settings_from_text(to_compact_text(defaults));
        ASSERT_TRUE(from_reply.is_ok()) << from_reply.error_text();
        EXPECT_EQ(from_reply.value(), defaults);
        // As the page sends it back to save_settings.
        auto as_argument = read_record<AppSettings>(to_generic(write_record(defaults)), ReadRule::Strict);
        ASSERT_TRUE(as_argument.is_ok()) << as_argument.error_text();
        EXPECT_EQ(as_argument.value(), defaults);
    }
    EXPECT_NE(to_pretty_text(settings).find("\"theme\": \"system\""), std::string::npos);
    // UTF-8 stays UTF-8 in the file.
    EXPECT_NE(to_pretty_text(settings).find("\u00e9"), std::string::npos);
}

TEST(AppSettings, a_record_with_only_the_required_keys_reads_with_the_absent_values)
{
    auto read = app_settings_from_text(kRequiredOnly);
    ASSERT_TRUE(read.is_ok()) << read.error_text();
    auto const& s = read.value();
    EXPECT_EQ(s.theme, ThemePreference::Light);
    EXPECT_FALSE(s.onboarding_completed);
    EXPECT_EQ(s.inference_backend, "built_in");
    EXPECT_EQ(s.active_chat_model, "vorsel-guard-agent-1.7b");
    EXPECT_EQ(s.context_length, 4096u);
    EXPECT_TRUE(s.prefer_metal_gpu);
    EXPECT_FALSE(s.low_memory_mode);
    EXPECT_TRUE(s.local_only_privacy_mode);
    EXPECT_FALSE(s.custom_llama_server_path.has_value());
    EXPECT_FALSE(s.third_party_consent.has_value());
    // Three absent values differ from the built-in defaults.
    EXPECT_EQ(s.agent_1_7b_download_url, "");
    // Reading leaves the gap as it is. Opening a store is what replaces blank addresses, and a
    // Firebase record with blank project_id and api_key, by the built-in ones.
    EXPECT_EQ(s.dovoz_4b_download_url, "");
    EXPECT_EQ(s.firebase_config, FirebaseConfig {});
    EXPECT_EQ(s.update_manifest_url, default_update_manifest_url());
    EXPECT_EQ(s.updater_pubkey, "");
    EXPECT_TRUE(s.installed_channel_sequences.empty());
    EXPECT_TRUE(s.applied_channel_updates.empty());
}

// There is no partial result with the good keys kept. Messages are compared word for word and read
// from the outside in: a missing telemetry_enabled is reported first as field privacy in
// AppSettings, then as the missing key in PrivacySettings.
TEST(AppSettings, reading_fails_as_a_whole_on_any_broken_rule)
{
    // An error of "*" means that reading must fail but the wording is left open, as for trailing
    // text and for a key given twice.
    struct Case {
        std::string text;
        char const* error; // Empty: the record reads.
    };
    // Null reads only where a value may be absent, as with third_party_consent and
    // custom_llama_server_path; theme refuses it. An unknown key is skipped, be it an array, an
    // object or null. 4294967296 is 2^32, one too large for context_length. Some rows edit the raw
    // text because building it from Json would lose the point: 8e3 would be dumped as 8000.0, and
    // an object cannot hold theme twice. The length 19 is that of "retention_days": 7 with its
    // quotes.
    std::vector<Case> cases {
        { without("privacy"), "missing field `privacy` in AppSettings" },
        { without("custom_openai_base_url"), "missing field `custom_openai_base_url` in AppSettings" },
        { with("privacy", Json { { "store_sensitive_prompts", false }, { "retention_days", 7 } }),
            "field `privacy` in AppSettings: missing field `telemetry_enabled` in PrivacySettings" },
        { with("theme", "Dark"), "field `theme` in AppSettings: unknown variant `Dark`, expected one of `dark`, `light`, `system`" },
        { with("theme", "system"), "" },
        { with("theme", nullptr), "field `theme` in AppSettings: invalid type: null, expected a string" },
        { with("third_party_consent", nullptr), "" },
        { with("third_party_consent", Json { { "model_name", "x" }, { "accepted_at_ms", 1 } }),
            "field `third_party_consent` in AppSettings: missing field `warning_acknowledged` in ThirdPartyConsent" },
        { with("custom_llama_server_path", nullptr), "" },
        { with("onboarding_completed", nullptr), "field `onboarding_completed` in AppSettings: invalid type: null, expected a boolean" },
        { with("context_length", 4294967296ull), "field `context_length` in AppSettings: invalid value: integer `4294967296` is out of range" },
        { with("extra", Json::array({ 1, 2 })), "" },
        { with("extra", Json::object()), "" },
        { with("extra", nullptr), "" },
        { with("firebase_config",
              Json { { "project_id", "p" }, { "api_key", "k" }, { "auth_domain", "d" }, { "app_id", "a" } }),
            "field `firebase_config` in AppSettings: missing field `google_client_id` in FirebaseConfig" },
        { with("installed_channel_sequences", Json { { "installer", -1 } }),
            "field `installed_channel_sequences` in AppSettings: entry `installer`: invalid value: integer `-1` is out of range" },
        { with("installed_channel_sequences", Json { { "installer", "3" } }), "field `installed_channel_sequences` in AppSettings: entry `installer`: invalid type: string \"3\", expected an integer" },
        { with("applied_channel_updates", Json { { "policies", { { "version", "1.2.0" }, { "sequence", 3 } } } }),
            "field `applied_channel_updates` in AppSettings: entry `policies`: missing field `sha256` in AppliedChannelUpdate" },
        // Keys a later version may add inside an applied record are skipped.
        { with("applied_channel_updates",
              Json { { "policies", { { "version", "1.2" }, { "sequence", 3 }, { "sha256", "" }, { "later", 1 } } } }),
            "" },
        { "[1]", "invalid type: sequence, expected a map" },
        { "{}", "missing field `theme` in AppSettings" },
        // Numbers: digits only, within range.
        { std::string(kRequiredOnly).replace(std::string(kRequiredOnly).find("8000"), 4, "8000.0"),
            "field `dovoz_timeout_ms` in AppSettings: invalid type: floating point `8000.0`, expected an integer" },
        { std::string(kRequiredOnly).replace(std::string(kRequiredOnly).find("8000"), 4, "8e3"),
            "field `dovoz_timeout_ms` in AppSettings: invalid type: floating point `8000.0`, expected an integer" },
        { std::string(kRequiredOnly).replace(std::string(kRequiredOnly).find("\"retention_days\": 7"), 19,
              "\"retention_days\": -1"),
            "field `privacy` in AppSettings: field `retention_days` in PrivacySettings: invalid value: integer `-1` is out of range" },
        { std::string(kRequiredOnly).replace(std::string(kRequiredOnly).find("\"retention_days\": 7"), 19,
              "\"retention_days\": 4294967296"),
            "field `privacy` in AppSettings: field `retention_days` in PrivacySettings: invalid value: integer `4294967296` is out of range" },
        // The text form: white space around is fine, anything else is not.
        { std::string(" \n") + kRequiredOnly + "\n\t", "" },
        { std::string(kRequiredOnly) + " x", "*" },
        { std::string(kRequiredOnly).replace(1, 0, "\"theme\": \"dark\","), "*" },
    };
    for (auto const& [text, error] : cases) {
        auto read = app_settings_from_text(text);
        if (std::string_view(error).empty()) {
            EXPECT_TRUE(read.is_ok()) << text << "\n" << (read.is_ok() ? "" : read.error_text());
        } else {
            ASSERT_TRUE(read.is_error()) << text;
            if (std::string_view(error) != "*") {
                EXPECT_EQ(read.error_text(), error) << text;
            }
        }
    }
}

TEST(AppSettings, a_missing_and_a_null_consent_read_the_same)
{
    auto absent = app_settings_from_text(kRequiredOnly);
    // Here the key is present with null, whereas kRequiredOnly has no such key at all. Both mean
    // that no consent was given.
    auto null = app_settings_from_text(with("third_party_consent", nullptr));
    ASSERT_TRUE(absent.is_ok() && null.is_ok());
    EXPECT_EQ(absent.value(), null.value());
}

TEST(AppSettings, unknown_keys_are_not_written_back_and_texts_are_not_trimmed)
{
    auto record = required_only();
    record["extra"] = Json::array({ 1 });
    record["ollama_endpoint"] = "  http://127.0.0.1:11434/  ";
    auto read = read_record<AppSettings>(record, ReadRule::Tolerant);
    ASSERT_TRUE(read.is_ok()) << read.error_text();
    auto written = to_pretty_text(read.value());
    // The record has no place for extra, so it is gone once read, and saving after opening a newer
    // file therefore loses it.
    EXPECT_EQ(written.find("extra"), std::string::npos);
    EXPECT_EQ(read.value().ollama_endpoint, "  http://127.0.0.1:11434/  ");
}

// Type errors elsewhere quote the offending value, as in string "3" for a sequence number. For
// api_key, google_client_secret and the Firebase record as a whole that would put a secret into an
// error text, so the message must do without the value.
TEST(AppSettings, firebase_secret_fields_never_appear_in_errors)
{
    for (auto const& bad : { Json { { "api_key", 918273645 } }, Json { { "google_client_secret", 918273645 } } }) {
        Json config { { "project_id", "p" }, { "api_key", "k" }, { "auth_domain", "d" }, { "app_id", "a" },
            { "google_client_id", "" } };
        // Overwrites the sound api_key in the first round and adds google_client_secret in the
        // second.
        config.update(bad);
        auto read = app_settings_from_text(with("firebase_config", config));
        ASSERT_TRUE(read.is_error());
        EXPECT_EQ(read.error_text().find("918273645"), std::string::npos) << read.error_text();
    }
    // The key sits where the whole object belongs, so the mismatch concerns firebase_config
    // itself. The search uses only the first letters, so a shortened quotation would be caught as
    // well.
    auto not_object = app_settings_from_text(with("firebase_config", "AIzaTheKeyItself"));
    ASSERT_TRUE(not_object.is_error());
    EXPECT_EQ(not_object.error_text().find("AIza"), std::string::npos) << not_object.error_text();
}

TEST(AppSettings, a_stale_copy_keeps_the_newer_channel_records_of_the_live_one)
{
    auto const applied7 = AppliedChannelUpdate { "0.7.0", 7, std::string(64, 'c'), 99 };
    AppSettings live;
    // Set against the stale copy below, agent-1.7b is 7 against nothing, policies 3 against 4 and
    // dovoz-4b 5 against 5, so each channel shows another outcome of the comparison.
    live.installed_channel_sequences = { { "agent-1.7b", 7 }, { "policies", 3 }, { "dovoz-4b", 5 } };
    live.applied_channel_updates = { { "agent-1.7b", applied7 } };
    live.agent_1_7b_download_url = "https://updates.example/agent-0.7.gguf";
    live.dovoz_4b_download_url = "https://live.example/guard.gguf";

    AppSettings stale; // read before any update, and edited elsewhere
    stale.theme = ThemePreference::Light;
    stale.installed_channel_sequences = { { "policies", 4 }, { "dovoz-4b", 5 } };
    stale.dovoz_4b_download_url = "https://mine.example/guard.gguf";

    // Changes its first argument in place and decides channel by channel; theme, an ordinary
    // setting, is left alone.
    keep_newer_channel_records(stale, live);
    // Older or missing: the live record wins, with its applied release and URL.
    EXPECT_EQ(stale.installed_channel_sequences["agent-1.7b"], 7u);
    // The number, the applied release and the address have to move together; a number of 7 beside
    // the old address would describe a release that the record does not point to.
    EXPECT_EQ(stale.applied_channel_updates.at("agent-1.7b"), applied7);
    EXPECT_EQ(stale.agent_1_7b_download_url, "https://updates.example/agent-0.7.gguf");
    // Higher in the incoming copy: it stays.
    EXPECT_EQ(stale.installed_channel_sequences["policies"], 4u);
    // Equal: the incoming copy's own URL edit stays.
    EXPECT_EQ(stale.dovoz_4b_download_url, "https://mine.example/guard.gguf");
    EXPECT_EQ(stale.theme, ThemePreference::Light);

    // A copy that dropped the applied record of the same release gets it back.
    AppSettings same = live;
    // The numbers are equal, 7 and 7, which leaves an address alone but does not let the applied
    // record vanish: it is put back because the copy has none for that channel.
    same.applied_channel_updates.clear();
    keep_newer_channel_records(same, live);
    EXPECT_EQ(same.applied_channel_updates, live.applied_channel_updates);
}
