#include "fakes/fake_release_server.h"
#include "support/harness_process.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include "models/model_catalogue_ids.h"
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <thread>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

// Waits for a file that a detached program writes.
std::string wait_for_text(std::filesystem::path const& path)
{
    // Polls every 10 ms for up to 5 seconds. After a timeout it returns the empty text, so the
    // caller's comparison fails and the test doesn't hang. The steady clock keeps the limit free
    // of changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (read_text(path).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return read_text(path);
}

// The harness with HOME in a temporary folder, the test key configured
// through the environment, no keychain, and the installer tools replaced by
// scripts that log their argument.
class UpdatesThroughHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto const& [name, log] : { std::pair { "check", check_log }, std::pair { "opener", opener_log } }) {
            // The scripts append, so a second call would add a second line. The exact comparisons
            // of the logs therefore also show that each tool ran once.
            write_file(home.path() / name, "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\n", true);
        }
        // The unset variables keep the environment of whoever runs the tests from choosing another
        // data folder or update server. The bus address names a socket that isn't there, which is
        // what keeps the keychain out of reach.
        harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH,
            { { "HOME", home.path().string() }, { "XDG_DATA_HOME", std::nullopt },
                { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string() },
                { "VORSEL_UPDATE_ENDPOINT", std::nullopt }, { "VORSEL_UPDATER_PUBKEY", test_update_public_key_hex() },
                { "DOVOZ_TEST_INSTALLER_CHECK", (home.path() / "check").string() },
                { "DOVOZ_TEST_OPENER", (home.path() / "opener").string() } } });
    }

    Json check(std::string const& endpoint)
    {
        auto reply = harness->invoke("check_all_updates", { { "endpointOverride", endpoint } });
        EXPECT_TRUE(reply.ok) << reply.error;
        return reply.value;
    }
    // Returns the whole reply without judging it, because one test expects success here and the
    // other needs the error text.
    HarnessProcess::Reply apply(std::string const& channel, std::string const& endpoint)
    {
        return harness->invoke("apply_channel_update_cmd", { { "channel", channel }, { "endpointOverride", endpoint } });
    }
    // The result refers into the report that was passed in, so the report must outlive it. An
    // unknown channel throws, which fails the test.
    static Json const& channel_of(Json const& report, std::string const& channel)
    {
        for (auto const& status : report["channels"]) {
            if (status["channel"] == channel)
                return status;
        }
        throw std::runtime_error("no channel " + channel);
    }

    std::filesystem::path dovoz_dir() const { return home.path() / ".vorsel-dovoz"; }
    std::filesystem::path settings_file() const
    {
        return home.path() / ".local" / "share" / "com.vorsel.dovoz" / "settings.json";
    }

    // The order of these members matters. The log paths are built from home, so home comes first.
    // Destruction runs in reverse: the harness goes first, then the server it talks to, and the
    // folder last.
    TempDir home;
    std::filesystem::path check_log = home.path() / "check.log";
    std::filesystem::path opener_log = home.path() / "opener.log";
    FakeReleaseServer releases;
    std::unique_ptr<HarnessProcess> harness;
};

} // namespace

TEST_F(UpdatesThroughHarness, a_signed_update_of_each_channel_is_found_and_applied)
{
    releases.add_artifact("agent.gguf", "agent model 0.7");
    releases.add_artifact("guard.gguf", "guard model 0.5");
    releases.add_artifact("policies.json", "{\"bundle\":\"1.2.0\"}");
    releases.add_artifact("vorsel-guard-desktop_0.3.0_amd64.deb", "a debian package");
    releases.set_channels({
        { "app", releases.signed_entry("app", "0.3.0", 3, "vorsel-guard-desktop_0.3.0_amd64.deb") },
        { "agent-1.7b", releases.signed_entry("agent-1.7b", "0.7.0", 7, "agent.gguf") },
        { "dovoz-4b", releases.signed_entry("dovoz-4b", "0.5.0", 5, "guard.gguf") },
        { "policies", releases.signed_entry("policies", "1.2.0", 3, "policies.json") },
    });
    // Read before anything is applied, to serve later as the outdated copy that the interface
    // sends back.
    auto before_any_update = harness->invoke("get_settings").value;

    auto report = check(releases.manifest_url());
    EXPECT_EQ(report["error"], nullptr);
    EXPECT_EQ(report["updater_pubkey_configured"], true);
    for (auto const& status : report["channels"]) {
        EXPECT_EQ(status["verification_status"], "verified_available") << status.dump();
        EXPECT_EQ(status["message"].get<std::string>().rfind("Cryptographically verified update ", 0), 0u);
    }

    struct Case {
        char const* channel;
        std::filesystem::path artifact;
        char const* bytes;
    };
    // The install path depends on the channel. Both models take their catalogue file name, so
    // agent.gguf is not stored under that name. The policies file gets its version in the name,
    // and the app package keeps the name of its artifact.
    for (auto const& [channel, artifact, bytes] : std::vector<Case> {
             { "agent-1.7b", dovoz_dir() / "models" / std::string(catalogue::agent_filename), "agent model 0.7" },
             { "dovoz-4b", dovoz_dir() / "models" / std::string(catalogue::guard_filename), "guard model 0.5" },
             { "policies", dovoz_dir() / "updates" / "policies-1.2.0.json", "{\"bundle\":\"1.2.0\"}" },
             { "app", dovoz_dir() / "updates" / "vorsel-guard-desktop_0.3.0_amd64.deb", "a debian package" },
         }) {
        auto applied = apply(channel, releases.manifest_url());
        ASSERT_TRUE(applied.ok) << channel << ": " << applied.error;
        EXPECT_EQ(applied.value["artifact_path"], artifact.string()) << channel;
        EXPECT_EQ(applied.value["sha256"], sha256_hex(bytes)) << channel;
        EXPECT_EQ(applied.value["signature_verified"], true) << channel;
        EXPECT_EQ(read_text(artifact), bytes) << channel;
    }
    auto installer = (dovoz_dir() / "updates" / "vorsel-guard-desktop_0.3.0_amd64.deb").string();
    // The check has finished by the time the apply call returns, so its log can be read at once.
    // The opener runs detached and may still be starting, hence the wait.
    EXPECT_EQ(read_text(check_log), installer + "\n");
    EXPECT_EQ(wait_for_text(opener_log), installer + "\n");

    auto stored = Json::parse(read_text(settings_file()));
    // The app channel was applied too but has no sequence here: its package is only handed to the
    // opener, and nothing is recorded as installed.
    EXPECT_EQ(stored["installed_channel_sequences"],
        (Json { { "agent-1.7b", 7 }, { "dovoz-4b", 5 }, { "policies", 3 } }));
    EXPECT_EQ(stored["agent_1_7b_download_url"], releases.url("/artifacts/agent.gguf"));

    // The interface saves the copy it read before the updates, with one change.
    auto stale = before_any_update;
    stale["theme"] = "light";
    auto saved = harness->invoke("save_settings", { { "settings", stale } });
    ASSERT_TRUE(saved.ok) << saved.error;
    auto after = harness->invoke("get_settings").value;
    EXPECT_EQ(after["theme"], "light");
    EXPECT_EQ(after["installed_channel_sequences"], stored["installed_channel_sequences"]);
    EXPECT_EQ(after["agent_1_7b_download_url"], releases.url("/artifacts/agent.gguf"));

    // The applied releases are installed now: not offered again, and the listing verifies them.
    auto again = check(releases.manifest_url());
    // The app channel is left out because no sequence was recorded for it above.
    for (auto const* channel : { "agent-1.7b", "dovoz-4b", "policies" })
        EXPECT_EQ(channel_of(again, channel)["verification_status"], "up_to_date") << channel;
    auto listing = harness->invoke("list_model_artifacts", { { "verifyHashes", true } });
    ASSERT_TRUE(listing.ok) << listing.error;
    for (auto const& model : listing.value)
        EXPECT_EQ(model["status"], "verified") << model.dump();
}

TEST_F(UpdatesThroughHarness, refused_updates_leave_the_installed_file_and_the_settings_alone)
{
    auto installed = dovoz_dir() / "models" / std::string(catalogue::agent_filename);
    // The content differs from the artifact offered below, so any overwrite would show.
    write_file(installed, "the installed agent model");
    // Something stored, so the settings file exists to compare.
    ASSERT_TRUE(harness->invoke("save_settings", { { "settings", harness->invoke("get_settings").value } }).ok);
    auto settings_before = read_text(settings_file());
    // If the file were missing or empty, the later comparisons with it would prove nothing.
    ASSERT_FALSE(settings_before.empty());

    releases.add_artifact("agent.gguf", "a newer agent model");
    releases.add_artifact("guard.gguf", "a guard model");
    auto forged = releases.signed_entry("agent-1.7b", "0.7.0", 7, "agent.gguf");
    // 128 hex digits are 64 bytes, the right length for an Ed25519 signature. The entry is
    // otherwise intact, so it is the signature check itself that must refuse it.
    forged.signature = std::string(128, 'a');
    auto unreachable = "http://127.0.0.1:" + std::to_string(closed_port()) + "/m";

    // Each case holds what the server publishes, the address to ask, and the expected outcome of a
    // check and of an apply. The cases without channels fail before any entry is read, so their
    // status describes the local state.
    struct Case {
        char const* name;
        std::map<std::string, UpdateChannelEntry> channels;
        ManifestBehaviour behaviour;
        std::string endpoint;
        char const* status;
        std::string check_error; // prefix; empty: the remote manifest was used
        std::string apply_error; // prefix
    };
    // The downgrade cases separate two rules. Installed are version 0.6.0-preview and sequence 6.
    // Version 0.5.0 comes with sequence 7, so only the version is too old; version 0.7.0 comes
    // with sequence 5, so only the sequence is. The cross-channel entry has a genuine signature,
    // but for another channel. The size limit of 1048576 bytes is 1024 * 1024.
    for (auto const& [name, channels, behaviour, endpoint, status, check_error, apply_error] : std::vector<Case> {
             { "bad signature", { { "agent-1.7b", forged } }, {}, releases.manifest_url(), "signature_invalid", "",
                 "Refused update for 'agent-1.7b': Ed25519 signature check failed against configured public key." },
             { "downgrade by version", { { "agent-1.7b", releases.signed_entry("agent-1.7b", "0.5.0", 7, "agent.gguf") } },
                 {}, releases.manifest_url(), "downgrade_rejected", "",
                 "Downgrade rejected: remote 0.5.0 is older than installed 0.6.0-preview." },
             { "downgrade by sequence",
                 { { "agent-1.7b", releases.signed_entry("agent-1.7b", "0.7.0", 5, "agent.gguf") } }, {},
                 releases.manifest_url(), "downgrade_rejected", "",
                 "Downgrade rejected: remote sequence 5 < installed sequence 6." },
             { "cross-channel entry", { { "agent-1.7b", releases.signed_entry("dovoz-4b", "0.7.0", 7, "guard.gguf") } },
                 {}, releases.manifest_url(), "signature_invalid", "",
                 "Refused update for 'agent-1.7b': the manifest entry is signed for channel 'dovoz-4b'." },
             { "oversized manifest", {}, { .endless = true }, releases.manifest_url(), "up_to_date",
                 "Malformed remote update manifest JSON (showing verified local channels): response body exceeds "
                 "1048576 bytes",
                 "Invalid remote release manifest JSON: response body exceeds 1048576 bytes" },
             { "unreachable server", {}, {}, unreachable, "up_to_date",
                 "Update check offline or host unreachable (showing verified local channels): ",
                 "Failed fetching release manifest: " },
         }) {
        releases.set_channels(channels);
        // Set in every round, so the endless reply of one case doesn't carry over into the next.
        releases.set_manifest_behaviour(behaviour);
        auto report = check(endpoint);
        // A refused entry is reported on its channel, not as an error of the whole report. That
        // error appears only when the manifest could not be fetched or read.
        if (check_error.empty()) {
            EXPECT_EQ(report["error"], nullptr) << name;
        } else {
            ASSERT_TRUE(report["error"].is_string()) << name;
            // Only the start is compared, because some of the expected texts stop before a cause
            // that may vary.
            EXPECT_EQ(report["error"].get<std::string>().rfind(check_error, 0), 0u) << name << ": " << report["error"];
        }
        auto const& agent = channel_of(report, "agent-1.7b");
        EXPECT_EQ(agent["verification_status"], status) << name;
        EXPECT_EQ(agent["update_available"], false) << name;
        EXPECT_EQ(agent["download_url"], nullptr) << name;

        // The check offered nothing, but the apply is called anyway: it has to refuse by itself
        // and not rely on an earlier check.
        auto applied = apply("agent-1.7b", endpoint);
        ASSERT_FALSE(applied.ok) << name;
        EXPECT_EQ(applied.error.rfind(apply_error, 0), 0u) << name << ": " << applied.error;
        EXPECT_EQ(read_text(installed), "the installed agent model") << name;
        EXPECT_EQ(read_text(settings_file()), settings_before) << name;
    }
    // No artifact was requested in any round, so every refusal came before a download began.
    EXPECT_EQ(releases.requests_for("/artifacts/agent.gguf"), 0u);
    EXPECT_EQ(releases.requests_for("/artifacts/guard.gguf"), 0u);
}
