/*
 * Tests the settings side of the local store against real files. The usual path is to prepare
 * settings.json, open a store, change a copy of its record, save it, and then compare up to three
 * views: the record the call returns, the live record from get_settings and the bytes on disk.
 * Opening may replace values in memory but must leave settings.json alone, while a save writes the
 * whole record or fails with a fixed text. Some tests put a directory where a file belongs to
 * force errors, and the poisoned-lock cases go through LocalStoreTesting.
 */
#include "store/settings_rules.h"
#include "store_fixtures.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;
using namespace dovoz::testing_support;

namespace {

constexpr char const* kConsentText
    = "Switching away from Vorsel Doror 4B requires accepting the Third-Party Security Model Warning.";

// GoogleTest builds a new fixture object for each test. The path helpers only compute names: a
// test that wants a file in place before opening has to create root() itself, as write_settings
// does.
class StoreSettings : public ::testing::Test {
protected:
    std::filesystem::path root() const { return dir.path() / "data" / "com.vorsel.dovoz"; }
    std::filesystem::path settings_file() const { return root() / "settings.json"; }

    // A stored file built from the defaults with some keys changed.
    void write_settings(Json const& changes)
    {
        // Going through text gives a complete, readable record to start from. The update then
        // swaps top-level keys whole, so a nested object such as privacy must be passed with all
        // the keys it needs, or reading it back would fail.
        auto record = Json::parse(to_compact_text(AppSettings::defaults()));
        record.update(changes);
        std::filesystem::create_directories(root());
        write_text(settings_file(), record.dump(2));
    }

    TempDir dir;
};

} // namespace

TEST_F(StoreSettings, opening_an_empty_place_creates_the_directory_and_writes_nothing)
{
    auto store = open_store(root());
    ASSERT_TRUE(store);
    EXPECT_TRUE(std::filesystem::is_directory(root()));
    EXPECT_EQ(store->get_settings(), AppSettings::defaults());
    EXPECT_TRUE(store->list_activity().empty());
    EXPECT_TRUE(store->list_conversations().empty());
    EXPECT_TRUE(std::filesystem::is_empty(root()));
}

// Text that is no settings record does not stop the opening. "{}" lacks the required keys, "[1]"
// is not an object and the third text breaks off inside the JSON. The store falls back to the
// defaults, leaves settings.json as found and puts the same bytes in one owner-only copy.
TEST_F(StoreSettings, an_unreadable_record_gives_the_defaults_and_is_kept_aside_untouched)
{
    for (auto const* text : { "{}", "[1]", "{\"theme\":", "" }) {
        // Clears the copy made for the previous text, otherwise the count of one below would fail
        // from the second round on.
        std::filesystem::remove_all(root());
        std::filesystem::create_directories(root());
        write_text(settings_file(), text);
        auto store = open_store(root());
        ASSERT_TRUE(store);
        EXPECT_EQ(store->get_settings(), AppSettings::defaults()) << text;
        EXPECT_EQ(read_text(settings_file()), text);
        auto copies = files_starting_with(root(), "settings.json.corrupt-");
        ASSERT_EQ(copies.size(), 1u) << text;
        EXPECT_EQ(read_text(copies[0]), text);
        EXPECT_EQ(file_mode(copies[0]), 0600u);

        // Another start with the same file keeps no second copy.
        store = open_store(root());
        EXPECT_EQ(files_starting_with(root(), "settings.json.corrupt-").size(), 1u);

        // The first save replaces the file; the copy stays.
        ASSERT_TRUE(store->save_settings(store->get_settings()).is_ok());
        EXPECT_EQ(read_text(copies[0]), text);
    }
}

// Here the opening fails instead of falling back to the defaults, for two causes: a path that
// cannot be read as a file, and bytes that are not UTF-8. The prefix tells which of the three
// files was at fault.
TEST_F(StoreSettings, files_that_cannot_be_read_stop_the_opening_with_their_prefix)
{
    struct Case {
        char const* file;
        char const* prefix;
    };
    for (auto const& [file, prefix] : { Case { "settings.json", "Failed reading settings: " },
             Case { "activity_logs.json", "Failed reading activity logs: " },
             Case { "conversations.json", "Failed reading conversations: " } }) {
        std::filesystem::remove_all(root());
        std::filesystem::create_directories(root() / file);
        auto opened = LocalStore::open(root());
        ASSERT_TRUE(opened.is_error()) << file;
        EXPECT_EQ(opened.error_text(), std::string(prefix) + "Is a directory");

        std::filesystem::remove_all(root());
        std::filesystem::create_directories(root());
        // The bytes 0xff and 0xfe occur nowhere in UTF-8, while the brackets and quotes around
        // them form a sound JSON array, so only the encoding can be at fault.
        write_text(root() / file, "[\"\xff\xfe\"]");
        opened = LocalStore::open(root());
        ASSERT_TRUE(opened.is_error()) << file;
        EXPECT_EQ(opened.error_text().rfind(prefix, 0), 0u) << opened.error_text();
        // Kept aside as well, although the start stops here.
        EXPECT_EQ(files_starting_with(root(), std::string(file) + ".corrupt-").size(), 1u);
    }
    // /proc/version is a regular file on Linux, so no directory can be made below it, even when
    // the tests run as root.
    auto blocked = LocalStore::open("/proc/version/data");
    ASSERT_TRUE(blocked.is_error());
    EXPECT_EQ(blocked.error_text().rfind("Cannot create app data dir: ", 0), 0u) << blocked.error_text();
}

TEST_F(StoreSettings, opening_replaces_blank_and_legacy_values_in_memory_only)
{
    // The old manifest address is recognised despite the blanks and the tab around it. In
    // firebase_config both project_id and api_key are blank, so the whole object gives way to the
    // defaults, including auth_domain and google_client_id although they hold text.
    write_settings({ { "update_manifest_url", "  " + legacy_update_manifest_url() + "\t" },
        { "agent_1_7b_download_url", " " }, { "dovoz_4b_download_url", "" },
        { "firebase_config",
            { { "project_id", " " }, { "api_key", "" }, { "auth_domain", "mine.example" }, { "app_id", "x" },
                { "google_client_id", "cid" }, { "google_client_secret", "" } } } });
    auto before = read_text(settings_file());
    auto store = open_store(root());
    auto settings = store->get_settings();
    EXPECT_EQ(settings.update_manifest_url, default_update_manifest_url());
    EXPECT_EQ(settings.agent_1_7b_download_url, default_agent_1_7b_download_url());
    EXPECT_EQ(settings.dovoz_4b_download_url, default_dovoz_4b_download_url());
    EXPECT_EQ(settings.firebase_config, FirebaseConfig::vorsel_public_defaults());
    EXPECT_EQ(read_text(settings_file()), before);

    ASSERT_TRUE(store->save_settings(settings).is_ok());
    EXPECT_EQ(read_text(settings_file()), to_pretty_text(settings));
}

TEST_F(StoreSettings, opening_keeps_values_that_are_not_blank_exactly_as_read)
{
    // One filled key is enough here: api_key is " key ", so the object stays as read, blank
    // project_id included.
    auto config = Json { { "project_id", " " }, { "api_key", " key " }, { "auth_domain", "" }, { "app_id", "" },
        { "google_client_id", "" } };
    write_settings({ { "firebase_config", config }, { "update_manifest_url", " https://mine.example/m.json " } });
    auto settings = open_store(root())->get_settings();
    EXPECT_EQ(settings.firebase_config.project_id, " ");
    EXPECT_EQ(settings.firebase_config.api_key, " key ");
    EXPECT_EQ(settings.update_manifest_url, " https://mine.example/m.json ");
}

TEST_F(StoreSettings, a_file_of_a_later_version_loads_its_known_values_and_the_next_save_drops_its_new_keys)
{
    write_settings({ { "theme", "light" }, { "external_model", "acme-7b" },
        { "a_later_key", { { "nested", Json::array({ 1 }) } } },
        { "privacy",
            { { "store_sensitive_prompts", true }, { "retention_days", 3 }, { "telemetry_enabled", false },
                { "a_later_privacy_key", "x" } } } });
    auto const before = read_text(settings_file());
    auto store = open_store(root());
    auto settings = store->get_settings();
    EXPECT_EQ(settings.theme, ThemePreference::Light);
    EXPECT_EQ(settings.external_model, "acme-7b");
    EXPECT_TRUE(settings.privacy.store_sensitive_prompts);
    EXPECT_EQ(settings.privacy.retention_days, 3u);
    // Readable as it is: neither kept aside nor rewritten by the opening.
    EXPECT_TRUE(files_starting_with(root(), "settings.json.corrupt-").empty());
    EXPECT_EQ(read_text(settings_file()), before);

    // The next save writes the keys this version knows, and only those.
    ASSERT_TRUE(store->save_settings(settings).is_ok());
    auto const after = read_text(settings_file());
    EXPECT_EQ(after, to_pretty_text(settings));
    // Both unknown names, the top-level one and the one inside privacy, begin with a_later, so one
    // search covers them.
    EXPECT_EQ(after.find("a_later"), std::string::npos) << after;
    EXPECT_EQ(open_store(root())->get_settings(), settings);
}

TEST_F(StoreSettings, saving_forces_telemetry_off_writes_owner_only_and_survives_a_restart)
{
    auto store = open_store(root());
    // An older file with wider permissions is replaced by an owner-only one.
    write_text(settings_file(), "{}");
    ::chmod(settings_file().c_str(), 0644);

    auto settings = store->get_settings();
    // The save succeeds but turns telemetry off again, so the returned record differs from the
    // argument, and a caller that goes on working needs the returned one.
    settings.privacy.telemetry_enabled = true;
    settings.theme = ThemePreference::Light;
    // A record with a project id is kept as saved when the store opens again.
    settings.firebase_config.project_id = "my-project";
    settings.firebase_config.google_client_secret = "client-secret";
    auto saved = store->save_settings(settings);
    ASSERT_TRUE(saved.is_ok()) << saved.error_text();
    EXPECT_FALSE(saved.value().privacy.telemetry_enabled);
    EXPECT_FALSE(store->get_settings().privacy.telemetry_enabled);
    EXPECT_EQ(file_mode(settings_file()), 0600u);
    EXPECT_EQ(read_text(settings_file()), to_pretty_text(saved.value()));
    EXPECT_TRUE(files_starting_with(root(), "settings.json.tmp").empty());

    // Drops the live record first, so that the equality below can only come from the file.
    store.reset();
    EXPECT_EQ(open_store(root())->get_settings(), saved.value());
}

// The rule hangs on the active model: with the default one a save removes the consent sent along;
// with another it needs an acknowledged consent for exactly that model and is refused otherwise.
TEST_F(StoreSettings, the_consent_rule_clears_or_refuses)
{
    auto store = open_store(root());
    auto settings = store->get_settings();
    settings.third_party_consent = ThirdPartyConsent { "other", 1, true };
    auto cleared = store->save_settings(settings);
    ASSERT_TRUE(cleared.is_ok());
    EXPECT_FALSE(cleared.value().third_party_consent.has_value());
    auto file_before = read_text(settings_file());

    struct Case {
        char const* active;
        std::optional<ThirdPartyConsent> consent;
        bool accepted;
    };
    // The first row is accepted and becomes the state the refused rows must not disturb. In those,
    // the consent name differs by letter case or a trailing blank, the warning is not
    // acknowledged, or the consent is missing. Names are compared character by character.
    for (auto const& [active, consent, accepted] : std::vector<Case> {
             { "acme-guard", ThirdPartyConsent { "acme-guard", 5, true }, true },
             { "acme-guard", ThirdPartyConsent { "Acme-Guard", 5, true }, false },
             { "acme-guard", ThirdPartyConsent { "acme-guard ", 5, true }, false },
             { "acme-guard", ThirdPartyConsent { "acme-guard", 5, false }, false },
             { "acme-guard", std::nullopt, false },
             // Exactly the default id clears; with a blank it is another model.
             { "vorsel-guard-4b ", std::nullopt, false },
         }) {
        auto attempt = store->get_settings();
        attempt.active_security_model = active;
        attempt.third_party_consent = consent;
        auto saved = store->save_settings(attempt);
        EXPECT_EQ(saved.is_ok(), accepted) << active;
        if (accepted) {
            file_before = read_text(settings_file());
            EXPECT_EQ(saved.value().third_party_consent, consent);
        } else {
            ASSERT_TRUE(saved.is_error());
            EXPECT_EQ(saved.error_text(), kConsentText);
            EXPECT_EQ(std::string(kConsentText).size(), 94u);
            EXPECT_EQ(read_text(settings_file()), file_before);
        }
    }
}

TEST_F(StoreSettings, a_failed_write_leaves_the_live_record_and_reports_the_cause)
{
    auto store = open_store(root());
    // A directory with something in it cannot be replaced by a file, so the write must fail. It is
    // made after the store is open because opening would already fail on it.
    std::filesystem::create_directories(settings_file() / "blocker");
    auto settings = store->get_settings();
    settings.theme = ThemePreference::System;
    auto saved = store->save_settings(settings);
    ASSERT_TRUE(saved.is_error());
    EXPECT_EQ(saved.error_text().rfind("Failed persisting settings: ", 0), 0u) << saved.error_text();
    EXPECT_EQ(store->get_settings().theme, ThemePreference::Dark);
    EXPECT_TRUE(files_starting_with(root(), "settings.json.tmp").empty());
}

TEST_F(StoreSettings, a_poisoned_settings_lock_reads_defaults_and_saves_only_the_file)
{
    auto store = open_store(root());
    auto settings = store->get_settings();
    // Light makes the stored record differ from the defaults, otherwise reading the defaults after
    // the poisoning would prove nothing.
    settings.theme = ThemePreference::Light;
    ASSERT_TRUE(store->save_settings(settings).is_ok());

    LocalStoreTesting::poison_settings(*store);
    EXPECT_EQ(store->get_settings(), AppSettings::defaults());
    settings.theme = ThemePreference::System;
    // With the lock poisoned a save still writes the file and reports success, but reads go on
    // returning the defaults. update_settings behaves differently and refuses, as its own test
    // shows.
    auto saved = store->save_settings(settings);
    ASSERT_TRUE(saved.is_ok());
    EXPECT_EQ(read_text(settings_file()), to_pretty_text(settings));
    EXPECT_EQ(store->get_settings(), AppSettings::defaults());
}

TEST_F(StoreSettings, select_security_model_trims_and_records_consent)
{
    auto store = open_store(root());
    struct Case {
        char const* name;
        bool accepted;
        char const* error; // nullptr: accepted
        char const* active;
        bool has_consent;
    };
    // The rows build on one another. The blank name is refused even with acceptance given, the
    // third row switches to acme-guard, and the fourth needs no acceptance since it returns to the
    // default model, which also clears the consent that the third row recorded.
    for (auto const& [name, accepted, error, active, has_consent] : std::vector<Case> {
             { "   ", true, "Security model name cannot be empty.", nullptr, false },
             { "acme-guard", false,
                 "You must accept the Third-Party Security Model Warning before switching away from Vorsel Doror 4B.",
                 nullptr, false },
             { "  acme-guard\t", true, nullptr, "acme-guard", true },
             { " vorsel-guard-4b ", false, nullptr, "vorsel-guard-4b", false },
         }) {
        auto before = store->get_settings();
        // Taken before the call and compared with the recorded time, which must also not exceed a
        // second reading made afterwards.
        auto started = testing_support::now_ms();
        auto selected = select_security_model(*store, name, accepted);
        if (error) {
            ASSERT_TRUE(selected.is_error()) << name;
            EXPECT_EQ(selected.error_text(), error);
            EXPECT_EQ(store->get_settings(), before);
            continue;
        }
        ASSERT_TRUE(selected.is_ok()) << selected.error_text();
        EXPECT_EQ(selected.value().active_security_model, active);
        EXPECT_EQ(store->get_settings(), selected.value());
        ASSERT_EQ(selected.value().third_party_consent.has_value(), has_consent);
        if (has_consent) {
            auto const& consent = *selected.value().third_party_consent;
            EXPECT_EQ(consent.model_name, active);
            EXPECT_TRUE(consent.warning_acknowledged);
            EXPECT_GE(consent.accepted_at_ms, started);
            EXPECT_LE(consent.accepted_at_ms, testing_support::now_ms());
        }
    }
}

// Eight threads with 20 rounds each make 160 saves. Which one comes last is not fixed, so the test
// asks only that the file and the live record agree at the end, which they might not if two saves
// could interleave.
TEST_F(StoreSettings, concurrent_saves_leave_the_file_and_the_live_record_equal)
{
    auto store = open_store(root());
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                auto settings = store->get_settings();
                settings.external_model = "model-" + std::to_string(i) + "-" + std::to_string(round);
                ASSERT_TRUE(store->save_settings(settings).is_ok());
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(read_text(settings_file()), to_pretty_text(store->get_settings()));
    EXPECT_TRUE(files_starting_with(root(), "settings.json.tmp").empty());
}

TEST_F(StoreSettings, the_settings_command_refuses_bad_endpoints_and_stores_good_ones_as_sent)
{
    auto store = open_store(root());
    // The good endpoint has to come last: the refused rows check that no settings.json exists,
    // which holds only until the first successful save. It is stored with the blanks around it.
    for (auto const& [endpoint, error] : std::vector<std::pair<char const*, char const*>> {
             { "127.0.0.1:11434", "Invalid Ollama URL format" },
             { "ftp://127.0.0.1:11434", "Ollama endpoint must use http:// or https://" },
             { " http://10.0.0.5:11434/ ", nullptr },
         }) {
        auto settings = store->get_settings();
        settings.ollama_endpoint = endpoint;
        auto saved = save_settings_command(*store, settings);
        if (error) {
            ASSERT_TRUE(saved.is_error()) << endpoint;
            EXPECT_EQ(saved.error_text(), error);
            EXPECT_FALSE(std::filesystem::exists(settings_file()));
        } else {
            ASSERT_TRUE(saved.is_ok()) << saved.error_text();
            EXPECT_EQ(store->get_settings().ollama_endpoint, endpoint);
        }
    }
}

TEST_F(StoreSettings, a_stale_whole_save_after_an_update_keeps_the_recorded_channel)
{
    auto store = open_store(root());
    // Taken before the update, so it carries neither the sequence number nor the new address.
    // Saving it whole would erase both if the save did not take them over from the live record.
    auto stale = store->get_settings();

    auto updated = store->update_settings([](AppSettings& settings) {
        settings.installed_channel_sequences["agent-1.7b"] = 7;
        settings.agent_1_7b_download_url = "https://updates.example/agent.gguf";
    });
    ASSERT_TRUE(updated.is_ok()) << updated.error_text();

    stale.theme = ThemePreference::System;
    auto saved = store->save_settings(stale);
    ASSERT_TRUE(saved.is_ok()) << saved.error_text();
    for (auto const& settings : { saved.value(), store->get_settings(), open_store(root())->get_settings() }) {
        EXPECT_EQ(settings.theme, ThemePreference::System);
        EXPECT_EQ(settings.installed_channel_sequences.at("agent-1.7b"), 7u);
        EXPECT_EQ(settings.agent_1_7b_download_url, "https://updates.example/agent.gguf");
    }
}

TEST_F(StoreSettings, update_settings_changes_the_live_record_and_reports_a_failed_write)
{
    auto store = open_store(root());
    auto before = store->get_settings();
    std::filesystem::create_directories(settings_file() / "blocker");
    // The function edits a record, but that edit must not reach the live one when the write fails.
    auto failed = store->update_settings([](AppSettings& settings) { settings.installed_channel_sequences["x"] = 1; });
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error_text().rfind("Failed persisting settings: ", 0), 0u) << failed.error_text();
    EXPECT_EQ(store->get_settings(), before);

    // Removes the obstacle, so the next error can come only from the lock and the final check can
    // show that nothing was written.
    std::filesystem::remove_all(settings_file());
    LocalStoreTesting::poison_settings(*store);
    auto poisoned = store->update_settings([](AppSettings&) { });
    ASSERT_TRUE(poisoned.is_error());
    EXPECT_EQ(poisoned.error_text(), "settings lock poisoned");
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}
