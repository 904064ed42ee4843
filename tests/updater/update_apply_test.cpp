/*
 * Runs channel updates end to end against a local release server: fetching the manifest, judging
 * its entry, downloading the artifact, checking the digest, putting the file in place and
 * recording it. The fixture joins a settings store, a secret vault, a download manager and an HTTP
 * client into one set of services, with HOME pointing at a temporary directory. A typical test
 * registers artifacts, publishes signed entries that refer to them, applies a channel, then reads
 * back the result, the files, the settings and the server's request counts. Installer tools are
 * replaced through hooks that live outside the fixture, so it clears them after each test.
 */
#include "updater/update_apply.h"

#include "app/catalogue_settings.h"
#include "downloader/download_manager.h"
#include "fakes/fake_release_server.h"
#include "fakes/providers/memory_vault.h"
#include "models/model_catalogue.h"
#include "models/model_catalogue_ids.h"
#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "store/local_store.h"
#include "support/record_round_trip.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "updater/installer_tools_test_seam.h"

#include <gtest/gtest.h>

#include <thread>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

// A script that appends its arguments to log.
std::filesystem::path recording_tool(std::filesystem::path const& dir, std::string const& name,
    std::filesystem::path const& log)
{
    auto path = dir / name;
    // Each call adds one line to the log, with the arguments joined by single spaces. The log path
    // stands in single quotes, so a space in the temporary path does no harm, but a single quote
    // in it would end the quoting early.
    write_file(path, "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\n", true);
    return path;
}

// The bytes of a real, minimal Debian package, built with dpkg-deb.
std::optional<std::string> tiny_debian_package(std::filesystem::path const& dir)
{
    auto root = dir / "package-root";
    write_file(root / "DEBIAN" / "control",
        "Package: vorsel-dovoz-test\nVersion: 0.3.0\nArchitecture: all\nMaintainer: Test <test@example.invalid>\n"
        "Description: test package\n");
    ProcessOptions build;
    build.executable = "dpkg-deb";
    // With --root-owner-group the contents are recorded as owned by root, so the build needs
    // neither root rights nor fakeroot.
    build.arguments = { "--build", "--root-owner-group", root.string(), (dir / "built.deb").string() };
    // dpkg-deb is given by its bare name and starts tar itself, so the child process needs a
    // usable PATH.
    build.environment = current_environment();
    auto built = run_and_capture(build);
    // A tool that cannot start and a build that exits with a failure both give nullopt, which the
    // installer test takes as a reason to skip, not to fail.
    if (built.is_error() || !built.value().status.success())
        return std::nullopt;
    return read_text(dir / "built.deb");
}

// The order of the members matters. home comes before the log path and the store that lie inside
// it, and services is built from client, store, vault and downloads, so it has to follow them.
// Destruction runs in reverse, so the fixture lets go of the store before its directory. The
// initialisers run before SetUp, which is why the store is opened in an explicit directory and not
// through HOME.
class UpdateApply : public ::testing::Test {
protected:
    void SetUp() override
    {
        // HOME has to be the directory from which updates() and models() build their expected
        // paths. The four variables are unset so that a value left in the shell running the tests
        // cannot change an outcome; VORSEL_UPDATE_ENDPOINT, for one, outranks an endpoint passed
        // as an argument in an update check.
        env.set("HOME", home.path().string());
        env.unset("VORSEL_UPDATE_ENDPOINT");
        env.unset("VORSEL_UPDATER_PUBKEY");
        env.unset("VORSEL_AGENT_GGUF_PATH");
        env.unset("VORSEL_AGENT_1_7B_URL");
        // The opener becomes a script that only writes to the log, so applying an installer here
        // starts no real package tool on the machine.
        test_seam::set_installer_opener_for_testing(recording_tool(home.path(), "opener", opener_log));
        // With a token in the vault, the later check that no Authorization header was sent has
        // something to detect. If this assertion fails, the test body does not run.
        ASSERT_TRUE(vault.set_secret("huggingface_download_token", "hf_secret").is_ok());
    }
    void TearDown() override { test_seam::clear_installer_tools_for_testing(); }

    // An empty auto_open leaves the choice to the code under test, which then opens a verified
    // installer; an explicit false keeps it closed.
    Result<ChannelApplyResult> apply(std::string const& channel, std::optional<bool> auto_open = std::nullopt)
    {
        return apply_channel_update(services, channel, releases.manifest_url(), auto_open, options);
    }
    // A failed assertion leaves only this helper: the calling test is marked as failed but runs
    // on.
    void set_settings(std::function<void(AppSettings&)> change) { ASSERT_TRUE(store->update_settings(change).is_ok()); }
    // Without a key in the settings an entry is accepted with its signature unchecked, so a test
    // about bad signatures has to call this first.
    void configure_key() { set_settings([](AppSettings& s) { s.updater_pubkey = test_update_public_key_hex(); }); }
    std::filesystem::path updates() const { return home.path() / ".vorsel-dovoz" / "updates"; }
    std::filesystem::path models() const { return home.path() / ".vorsel-dovoz" / "models"; }

    ScopedEnv env;
    TempDir home;
    std::filesystem::path opener_log = home.path() / "opener.log";
    std::shared_ptr<LocalStore> store = LocalStore::open(home.path() / "data").release_value();
    std::shared_ptr<HttpClient> client = HttpClient::create({ "VorselDovozDesktop/0.2.0-dev-preview", ProxySettings {} })
                                             .release_value();
    MemoryVault vault;
    DownloadManager downloads;
    UpdateServices services { *client, *store, vault, downloads };
    // Offered installers are measured against this version: 0.3.0 and 0.3.0-rc.1 are both newer
    // than 0.2.0-preview.1.
    UpdaterOptions options { .app_version = "0.2.0-preview.1", .check_timeout = 2s, .apply_manifest_timeout = 2s,
        .artifact_timeout = 5s };
    FakeReleaseServer releases;
};

} // namespace

TEST_F(UpdateApply, a_verified_file_is_moved_into_place_only_when_its_digest_matches)
{
    auto url = releases.add_artifact("bundle.json", "{\"rules\":[]}");
    auto digest = sha256_hex("{\"rules\":[]}");
    std::string upper = digest;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // The requested name carries directory parts, and the digest is in upper case with blanks
    // around it. Only the last component, bundle.json, is used, so the file lands directly in
    // updates(), and the digest comes back in lower case.
    auto stored = download_verified_file(*client, url, "nested/../bundle.json", "  " + upper + "\n", updates());
    ASSERT_TRUE(stored.is_ok()) << stored.error_text();
    EXPECT_EQ(stored.value().path, updates() / "bundle.json");
    EXPECT_EQ(stored.value().sha256, digest);
    EXPECT_EQ(read_text(updates() / "bundle.json"), "{\"rules\":[]}");

    // A mismatch removes the staging file and keeps the earlier verified one.
    auto mismatch = download_verified_file(*client, url, "bundle.json", std::string(64, '0'), updates());
    ASSERT_TRUE(mismatch.is_error());
    EXPECT_EQ(mismatch.error_text(),
        "Update SHA-256 verification failed: expected " + std::string(64, '0') + ", got " + digest + ".");
    EXPECT_FALSE(std::filesystem::exists(updates() / "bundle.json.part"));
    EXPECT_EQ(read_text(updates() / "bundle.json"), "{\"rules\":[]}");

    auto missing = download_verified_file(*client, releases.url("/artifacts/none"), "x.json", digest, updates());
    EXPECT_EQ(missing.error_text(), "Update artifact download failed with HTTP 404 Not Found");
    EXPECT_FALSE(std::filesystem::exists(updates() / "x.json.part"));

    // An empty name and ".." have no usable last component and become update.bin, while "a/" loses
    // its slash and becomes "a".
    for (auto const& name : { "", "..", "a/" }) {
        auto fallback = download_verified_file(*client, url, name, digest, updates());
        ASSERT_TRUE(fallback.is_ok()) << name;
        EXPECT_EQ(fallback.value().path.filename(), std::string_view(name) == "a/" ? "a" : "update.bin") << name;
    }

    // Only the prefix of the error is compared, because the rest is the transport's own wording.
    auto unreachable = download_verified_file(
        *client, "http://127.0.0.1:" + std::to_string(closed_port()) + "/x", "x.json", digest, updates());
    EXPECT_EQ(unreachable.error_text().rfind("Failed downloading update artifact: ", 0), 0u);
    // A plain file where a parent directory is needed makes creating the directory fail for root
    // as well, which removing write permission would not do.
    write_file(home.path() / "blocker", "");
    auto no_dir = download_verified_file(*client, url, "x.json", digest, home.path() / "blocker" / "updates");
    EXPECT_EQ(no_dir.error_text().rfind("Failed creating update staging dir: ", 0), 0u);
}

// The end of the name decides: notes.part.txt has the marker in the middle and stays. The expected
// names are listed alphabetically, and comparing vectors takes the order into account.
TEST_F(UpdateApply, start_up_removes_the_staging_files_of_interrupted_transfers_and_nothing_else)
{
    for (auto const* name : { "vorsel-dovoz_0.3.0_amd64.deb.part", "policies-4.json.part", "update.bin.part" })
        write_file(updates() / name, "cut off");
    for (auto const* name : { "vorsel-dovoz_0.2.0_amd64.deb", "policies-3.json", "notes.part.txt" })
        write_file(updates() / name, "kept");
    remove_leftover_staging_files(updates());
    EXPECT_EQ(names_in(updates()),
        (std::vector<std::string> { "notes.part.txt", "policies-3.json", "vorsel-dovoz_0.2.0_amd64.deb" }));
}

// The same release is applied with a key and without one. Both runs have to save and record it;
// they differ only in signature_verified and in the message.
TEST_F(UpdateApply, a_policy_bundle_is_saved_and_recorded)
{
    releases.add_artifact("policies.json", "{\"version\":\"1.2.0\"}");
    releases.set_channels({ { "policies", releases.signed_entry("policies", "1.2.0", 3, "policies.json") } });

    for (bool key : { true, false }) {
        // Both records of the previous pass are erased, otherwise the second pass would find 1.2.0
        // at sequence 3 already installed and be told that it is up to date. On the first pass
        // there is nothing to erase, which does no harm.
        set_settings([&](AppSettings& s) {
            s.updater_pubkey = key ? test_update_public_key_hex() : "";
            s.installed_channel_sequences.erase("policies");
            s.applied_channel_updates.erase("policies");
        });
        auto applied = apply("policies");
        ASSERT_TRUE(applied.is_ok()) << applied.error_text();
        auto const& result = applied.value();
        // The stored name is made from the channel and the version; the artifact's own name,
        // policies.json, plays no part.
        EXPECT_EQ(result.artifact_path, (updates() / "policies-1.2.0.json").string());
        EXPECT_EQ(result.sha256, sha256_hex("{\"version\":\"1.2.0\"}"));
        EXPECT_EQ(result.signature_verified, key);
        EXPECT_FALSE(result.opened);
        EXPECT_EQ(result.message,
            key ? "Policy bundle 1.2.0 verified & saved (seq 3)."
                : "Policy bundle 1.2.0 verified & saved (seq 3). Its signature was not checked: no update public key "
                  "is configured.");
        auto settings = store->get_settings();
        EXPECT_EQ(settings.installed_channel_sequences.at("policies"), 3u);
        // 19 is the length of the bundle {"version":"1.2.0"} in bytes: two braces, 9 for the
        // quoted key, one colon and 7 for the quoted version.
        EXPECT_EQ(settings.applied_channel_updates.at("policies"),
            (AppliedChannelUpdate { "1.2.0", 3, result.sha256, 19 }));
    }
    // Applied once, the same release is up to date.
    EXPECT_EQ(apply("policies").error_text(), "Channel 'policies' is up to date (1.2.0).");
}

// With nothing recorded, the policies channel counts as installed at 1.1.0 with sequence 2, and
// the entries below are measured against that. Since no refusal may leave a record, each case
// starts from the same point.
TEST_F(UpdateApply, refusals_write_nothing)
{
    configure_key();
    releases.add_artifact("policies.json", "bundle");
    auto good = releases.signed_entry("policies", "1.2.0", 3, "policies.json");
    auto forged = good;
    forged.signature = std::string(128, 'f');
    auto wrong_digest = good;
    wrong_digest.sha256 = std::string(64, '1');
    // Signed again after the digest is changed, so that the entry passes the signature check and
    // the refusal comes from comparing the downloaded bytes.
    sign_entry(wrong_digest);
    // The signature is valid, but for the agent channel; the entry is published under policies
    // below.
    auto replayed = releases.signed_entry("agent-1.7b", "1.2.0", 3, "policies.json");
    // Sequence 3 is above the installed 2, so only the version 1.0.0 is too old. The next entry is
    // the reverse, a newer version 1.2.0 with sequence 1. Either one being lower is enough for a
    // refusal.
    auto older = releases.signed_entry("policies", "1.0.0", 3, "policies.json");
    auto lower = releases.signed_entry("policies", "1.2.0", 1, "policies.json");
    auto beta = releases.signed_entry("beta", "9.0.0", 9, "policies.json");

    struct Case {
        char const* name;
        std::string channel;
        std::map<std::string, UpdateChannelEntry> channels;
        ManifestBehaviour behaviour;
        std::string error;
        bool fetches_artifact;
    };
    // Where the server misbehaves the entry itself is good, so the error can only come from the
    // response. The size limit of 1048576 bytes is 1 MiB, and it is what ends the endless body.
    for (auto const& [name, channel, channels, behaviour, error, fetches_artifact] : std::vector<Case> {
             { "missing", "policies", {}, {}, "Manifest does not contain channel 'policies'", false },
             { "unsupported", "beta", { { "beta", beta } }, {}, "Unsupported update channel 'beta'", false },
             { "downgrade by version", "policies", { { "policies", older } }, {},
                 "Downgrade rejected: remote 1.0.0 is older than installed 1.1.0.", false },
             { "downgrade by sequence", "policies", { { "policies", lower } }, {},
                 "Downgrade rejected: remote sequence 1 < installed sequence 2.", false },
             { "bad signature", "policies", { { "policies", forged } }, {},
                 "Refused update for 'policies': Ed25519 signature check failed against configured public key.",
                 false },
             { "replayed entry", "policies", { { "policies", replayed } }, {},
                 "Refused update for 'policies': the manifest entry is signed for channel 'agent-1.7b'.", false },
             { "error status", "policies", { { "policies", good } }, { .answer = { .status = 500 } },
                 "Manifest server returned HTTP 500 Internal Server Error", false },
             { "oversized", "policies", { { "policies", good } }, { .endless = true },
                 "Invalid remote release manifest JSON: response body exceeds 1048576 bytes", false },
             { "wrong digest", "policies", { { "policies", wrong_digest } }, {},
                 "Update SHA-256 verification failed: expected " + std::string(64, '1') + ", got "
                     + sha256_hex("bundle") + ".",
                 true },
         }) {
        releases.set_channels(channels);
        releases.set_manifest_behaviour(behaviour);
        // The server's counts add up over the whole loop, so each case compares with the value at
        // its own start.
        auto manifests_before = releases.requests_for("/releases/vorsel-dovoz/manifest.json");
        auto artifacts_before = releases.requests_for("/artifacts/policies.json");
        auto applied = apply(channel);
        ASSERT_TRUE(applied.is_error()) << name;
        EXPECT_EQ(applied.error_text(), error) << name;
        // The manifest is fetched exactly once in each case, even for the unsupported channel:
        // 'beta' is turned down after the fetch, not before.
        EXPECT_EQ(releases.requests_for("/releases/vorsel-dovoz/manifest.json"), manifests_before + 1) << name;
        // The flag adds 0 or 1. Only the wrong digest needs the download, because it cannot be
        // noticed until the bytes are there.
        EXPECT_EQ(releases.requests_for("/artifacts/policies.json"), artifacts_before + fetches_artifact) << name;
        EXPECT_TRUE(store->get_settings().installed_channel_sequences.empty()) << name;
        EXPECT_FALSE(std::filesystem::exists(updates() / "policies-1.2.0.json")) << name;
    }

    releases.set_manifest_behaviour({});
    auto unreachable = apply_channel_update(
        services, "policies", "http://127.0.0.1:" + std::to_string(closed_port()) + "/m", std::nullopt, options);
    EXPECT_EQ(unreachable.error_text().rfind("Failed fetching release manifest: ", 0), 0u);
    // This text is valid JSON but lacks the rest of a manifest, and it is reported with the same
    // prefix as broken JSON.
    releases.set_manifest_text("{\"schema_version\":1}");
    EXPECT_EQ(apply("policies").error_text().rfind("Invalid remote release manifest JSON: ", 0), 0u);
    // A blank argument falls back to the stored URL, and without one there is no default here.
    set_settings([](AppSettings& s) { s.update_manifest_url = " "; });
    EXPECT_EQ(apply_channel_update(services, "policies", " ", std::nullopt, options).error_text(),
        "Update endpoint cannot be empty.");
}

TEST_F(UpdateApply, a_failed_settings_write_is_a_failure)
{
    releases.add_artifact("policies.json", "bundle");
    releases.set_channels({ { "policies", releases.signed_entry("policies", "1.2.0", 3, "policies.json") } });
    // A directory with something in it takes the place of the settings file, so the file can
    // neither be opened for writing nor be replaced by a rename.
    std::filesystem::create_directories(home.path() / "data" / "settings.json" / "blocker");
    auto applied = apply("policies");
    ASSERT_TRUE(applied.is_error());
    EXPECT_EQ(applied.error_text().rfind("Failed recording the applied update: Failed persisting settings: ", 0), 0u)
        << applied.error_text();
    // The settings in memory must not run ahead of the disk: after the failed write the sequence
    // is still absent, so the release does not count as installed.
    EXPECT_TRUE(store->get_settings().installed_channel_sequences.empty());
}

TEST_F(UpdateApply, a_model_update_replaces_the_catalogue_file_and_the_listing_follows_it)
{
    configure_key();
    releases.add_artifact("agent-0.7.gguf", "agent model 0.7");
    auto entry = releases.signed_entry("agent-1.7b", "0.7.0", 7, "agent-0.7.gguf");
    releases.set_channels({ { "agent-1.7b", entry } });

    auto applied = apply("agent-1.7b");
    ASSERT_TRUE(applied.is_ok()) << applied.error_text();
    // The file takes the fixed name from the catalogue, not agent-0.7.gguf, because that is where
    // the model listing looks.
    auto target = models() / std::string(catalogue::agent_filename);
    EXPECT_EQ(applied.value().artifact_path, target.string());
    EXPECT_EQ(applied.value().sha256, sha256_hex("agent model 0.7"));
    EXPECT_TRUE(applied.value().signature_verified);
    EXPECT_EQ(applied.value().message, "Model update 0.7.0 verified & installed to " + target.string());
    EXPECT_EQ(read_text(target), "agent model 0.7");

    // The model-hub token never goes to a host a manifest names.
    auto artifact = releases.server().last_request();
    // Checking the path first makes sure that the header check looks at the artifact download and
    // not at the manifest request before it.
    EXPECT_EQ(artifact.path, "/artifacts/agent-0.7.gguf");
    EXPECT_FALSE(artifact.has_header("Authorization"));

    // The transfer is recorded under the channel's name.
    auto states = downloads.states();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].model_id, "agent-1.7b");
    EXPECT_EQ(states[0].status, "completed");

    // Three records change together: the installed sequence, the applied version, and the model's
    // download URL, which is now the one from the manifest entry.
    auto settings = store->get_settings();
    EXPECT_EQ(settings.installed_channel_sequences.at("agent-1.7b"), 7u);
    EXPECT_EQ(settings.agent_1_7b_download_url, *entry.download_url);
    EXPECT_EQ(settings.applied_channel_updates.at("agent-1.7b").version, "0.7.0");
    // The listing has to call the file verified with hashing off and on. The expected digest is
    // that of this test's own text, so a listing that still compared with the digest of an earlier
    // release would fail here.
    for (bool hashing : { false, true }) {
        auto listing = list_model_artifacts(catalogue_settings(*store), hashing);
        EXPECT_EQ(listing[0].status, "verified") << hashing;
        EXPECT_EQ(listing[0].verified_sha256, sha256_hex("agent model 0.7"));
    }
}

TEST(ChannelApplyResult, reads_back_as_it_was_written)
{
    // UINT64_MAX lies above 2^53, where a double no longer holds each integer exactly, so a
    // sequence that passed through floating point would come back changed.
    expect_round_trip(ChannelApplyResult { "policies", "1.2.0-rc.1", UINT64_MAX, "/u/updates/policies.json",
        std::string(64, 'c'), true, true, "Saved \u00e9" });
}

// dpkg sorts a tilde before anything else, even the end of the text, so 0.3.0~rc.1 comes before
// 0.3.0. With the hyphen kept, dpkg would read rc.1 as a package revision and sort it after the
// release. A build suffix such as +build.5 passes through unchanged.
TEST(InstallerPackage, versions_take_debian_form_so_a_pre_release_sorts_before_its_release)
{
    struct Case {
        char const* version;
        char const* debian;
    };
    for (auto const& [version, debian] : std::vector<Case> { { "0.2.0-preview.1", "0.2.0~preview.1" },
             { "0.3.0", "0.3.0" }, { "1.0.0-rc.1+build.5", "1.0.0~rc.1+build.5" } })
        EXPECT_EQ(debian_package_version(version), debian) << version;
}

// The steps share one fixture and publish one app entry after another. As nothing is recorded for
// the app, sequence 3 can be offered repeatedly, and 0.3.0-rc.1 after 0.3.0 is not a downgrade.
TEST_F(UpdateApply, the_installer_is_checked_with_dpkg_deb_and_handed_to_the_opener)
{
    auto package = tiny_debian_package(home.path());
    if (!package)
        GTEST_SKIP() << "dpkg-deb cannot build a package here";
    // The extension is in upper case and still has to be recognised as a Debian package, with the
    // name kept as it is.
    releases.add_artifact("Vorsel-Dovoz_0.3.0_amd64.DEB", *package);
    releases.add_artifact("", *package); // a URL that ends in "/"
    // These bytes match their published digest, so it takes dpkg-deb to turn the file down.
    releases.add_artifact("broken.deb", "not a package");
    // The content is a valid package, so a refusal can only rest on the name.
    releases.add_artifact("installer.dmg", *package);

    releases.set_channels({ { "app", releases.signed_entry("app", "0.3.0", 3, "Vorsel-Dovoz_0.3.0_amd64.DEB") } });
    auto opened = apply("app");
    ASSERT_TRUE(opened.is_ok()) << opened.error_text();
    auto stored = updates() / "Vorsel-Dovoz_0.3.0_amd64.DEB";
    EXPECT_EQ(opened.value().artifact_path, stored.string());
    EXPECT_TRUE(opened.value().opened);
    EXPECT_EQ(opened.value().message,
        "Verified installer 0.3.0 opened. Follow the package installer to finish updating. Its signature was not "
        "checked: no update public key is configured.");
    // apply can return before the opener script has written its line, so the log is polled for up
    // to five seconds instead of being read once.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (read_text(opener_log).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // One line holding just the path means one call with one argument.
    EXPECT_EQ(read_text(opener_log), stored.string() + "\n");
    // The application's installs are never recorded; the next launch is the new build.
    EXPECT_TRUE(store->get_settings().installed_channel_sequences.empty());

    // A URL without a file name stores the package under the name the build gives it.
    releases.set_channels({ { "app", releases.signed_entry("app", "0.3.0-rc.1", 3, "") } });
    auto saved = apply("app", false);
    ASSERT_TRUE(saved.is_ok()) << saved.error_text();
    auto fallback = updates() / default_installer_file_name("0.3.0-rc.1");
    // The file name uses the Debian form of the version, with the tilde. The comparison stops at
    // the second underscore, since Debian names continue with the architecture, which varies
    // between builds.
    EXPECT_EQ(fallback.filename().string().rfind("vorsel-guard-desktop_0.3.0~rc.1_", 0), 0u) << fallback;
    EXPECT_FALSE(saved.value().opened);
    EXPECT_EQ(saved.value().message.rfind("Verified installer 0.3.0-rc.1 saved at " + fallback.string() + ".", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(fallback));

    releases.set_channels({ { "app", releases.signed_entry("app", "0.3.0", 3, "broken.deb") } });
    EXPECT_EQ(apply("app").error_text(), "Downloaded Debian package failed dpkg-deb integrity verification.");
    EXPECT_FALSE(std::filesystem::exists(updates() / "broken.deb"));

    // Anything but a Debian package is refused before it is fetched.
    releases.set_channels({ { "app", releases.signed_entry("app", "0.3.0", 3, "installer.dmg") } });
    EXPECT_EQ(apply("app").error_text(),
        "Refused update for 'app': the installer must be a Debian package (.deb), not 'installer.dmg'.");
    // Nothing earlier in this test asks for this artifact, so the count can be compared with zero.
    EXPECT_EQ(releases.requests_for("/artifacts/installer.dmg"), 0u);

    // A check that cannot start leaves the file for the user.
    test_seam::set_installer_check_for_testing(home.path() / "no-such-check");
    releases.set_channels({ { "app", releases.signed_entry("app", "0.3.0", 3, "broken.deb") } });
    // A check that ran and said no deletes the file, as above; one that could not start has given
    // no verdict. broken.deb is no package, so its staying shows that nothing examined it.
    EXPECT_EQ(apply("app").error_text(), "Failed invoking dpkg-deb --info: No such file or directory");
    EXPECT_TRUE(std::filesystem::exists(updates() / "broken.deb"));
}
