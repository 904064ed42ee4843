/*
 * Covers how an update check chooses its endpoint, reads the manifest and turns each channel into
 * a status. The first tests call single pieces directly: version comparison, endpoint validation,
 * and the evaluation of one entry against an installed version and sequence. The UpdateCheck tests
 * then run check_remote_updates as a whole, from settings and environment through HTTP to the
 * finished report. A check returns a report even when it fails: the report then carries an error
 * text and still lists four channels, judged from a built-in baseline.
 */
#include "updater/update_check.h"

#include "fakes/fake_release_server.h"
#include "platform/http_client.h"
#include "store/local_store.h"
#include "support/record_round_trip.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

std::string const app_version = "0.2.0-preview.1";

// Turns a comparison into a word, so that a failing case prints something readable; "none" means
// that the two versions could not be compared. Once less and greater are ruled out, a
// strong_ordering can only be equal.
std::string order_name(std::optional<std::strong_ordering> order)
{
    if (!order)
        return "none";
    if (*order == std::strong_ordering::less)
        return "less";
    if (*order == std::strong_ordering::greater)
        return "greater";
    return "equal";
}

// Builds an entry complete enough to be offered: 64 hex digits are the length of a SHA-256 digest,
// 128 that of an Ed25519 signature. The signature is not genuine, which is enough here because
// evaluate_channel_update only looks at whether one is present; its validity is tested through the
// full check.
UpdateChannelEntry offered(std::uint64_t sequence, std::string version)
{
    UpdateChannelEntry entry;
    entry.channel = "agent-1.7b";
    entry.version = std::move(version);
    entry.sequence = sequence;
    entry.download_url = "https://releases.example/agent.gguf";
    entry.sha256 = std::string(64, 'c');
    entry.signature = std::string(128, 'd');
    entry.release_notes = { "note" };
    return entry;
}

// The client is created in SetUp and not by an initialiser, because it needs the proxy settings
// put together there. The store is opened inside home, so home has to be declared before it.
class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.set("HOME", home.path().string());
        env.unset("VORSEL_UPDATE_ENDPOINT");
        env.unset("VORSEL_UPDATER_PUBKEY");
        // Anything not on loopback goes to a proxy that is not there, so no
        // test reaches the network.
        ProxySettings proxy;
        // A connection to a closed port is refused at once, so a request to a public host fails
        // quickly instead of waiting for the timeout.
        proxy.https_proxy = proxy.http_proxy = "http://127.0.0.1:" + std::to_string(closed_port());
        client = HttpClient::create({ "VorselDovozDesktop/0.2.0-dev-preview", proxy }).release_value();
    }

    UpdateCheckReport check(std::optional<std::string> endpoint_override)
    {
        return check_remote_updates(*client, *store, endpoint_override, options);
    }
    void set_settings(std::function<void(AppSettings&)> change) { ASSERT_TRUE(store->update_settings(change).is_ok()); }
    void configure_key() { set_settings([](AppSettings& s) { s.updater_pubkey = test_update_public_key_hex(); }); }

    ScopedEnv env;
    TempDir home;
    std::shared_ptr<LocalStore> store = LocalStore::open(home.path() / "data").release_value();
    std::shared_ptr<HttpClient> client;
    // The two-second limit is what ends the stalled request in the fallback test, well inside the
    // five seconds allowed there.
    UpdaterOptions options { .app_version = app_version, .check_timeout = 2s };
    FakeReleaseServer releases;
};

// Checks the report a failed check falls back to. The order of the channels is part of the
// expectation, because other tests pick them by position: 0 is app, 1 agent-1.7b, 2 dovoz-4b and 3
// policies.
void expect_baseline_up_to_date(UpdateCheckReport const& report)
{
    // This has to be a fatal assertion, since channels[0] is read further down.
    ASSERT_EQ(report.channels.size(), 4u);
    std::vector<std::string> names;
    for (auto const& status : report.channels) {
        names.push_back(status.channel);
        EXPECT_EQ(status.verification_status, "up_to_date") << status.channel;
        EXPECT_FALSE(status.update_available);
        EXPECT_EQ(status.download_url, std::nullopt);
    }
    EXPECT_EQ(names, (std::vector<std::string> { "app", "agent-1.7b", "dovoz-4b", "policies" }));
    EXPECT_EQ(report.channels[0].message, "Channel 'app' is up to date (0.2.0-preview.1).");
}

} // namespace

TEST(Semver, orders_pre_releases_as_semantic_versioning_does)
{
    struct Case {
        char const* a;
        char const* b;
        char const* order;
    };
    // Identifiers between dots are compared one by one: 10 beats 9 as a number, a number ranks
    // below a word, and a list that ends first is lower. Build text is ignored after a
    // pre-release, but 1.2.3+build has no hyphen to cut at, so its last part is no number and
    // nothing can be compared. 18446744073709551616 is 2^64, one more than 64 unsigned bits hold.
    // Blanks, repeated small v's and a leading plus are tolerated, a capital V is not.
    for (auto const& [a, b, order] : std::vector<Case> {
             { "0.6.0", "0.6.0-preview", "greater" },
             { "1.0.0-preview.10", "1.0.0-preview.9", "greater" },
             { "1.0.0-alpha", "1.0.0-alpha.1", "less" },
             { "1.0.0-alpha.1", "1.0.0-alpha.beta", "less" },
             { "1.0.0-beta.11", "1.0.0-rc.1", "less" },
             { "1.0.0-rc.1", "1.0.0", "less" },
             { "1.0.0-01", "1.0.0-1", "equal" },
             { "1.2.3-beta+exp.sha", "1.2.3-beta", "equal" },
             { "2.0.0", "10.0.0", "less" },
             { " vv1.2.3\n", "+1.2.3", "equal" },
             { "1.2.3+build", "1.2.3", "none" },
             { "latest", "1.0.0", "none" },
             { "1.2", "1.2.0", "none" },
             { "1..2", "1.0.2", "none" },
             { "18446744073709551616.0.0", "1.0.0", "none" },
             { "V1.2.3", "1.2.3", "none" },
         }) {
        EXPECT_EQ(order_name(compare_semver(a, b)), order) << a << " vs " << b;
    }
    // The text is cut at the first hyphen, so the hyphen in pre-x stays in the pre-release part.
    // The tuple also keeps the build suffix +b; it is the comparison that leaves it out.
    auto tuple = parse_semver_tuple("v1.2.3-pre-x.1+b");
    ASSERT_TRUE(tuple.has_value());
    EXPECT_EQ(tuple->major, 1u);
    EXPECT_EQ(tuple->patch, 3u);
    EXPECT_EQ(tuple->pre_release, "pre-x.1+b");
}

TEST(UpdateEndpoint, accepts_https_and_loopback_http_and_answers_the_trimmed_text)
{
    std::string const https_text = "Updater endpoint must use HTTPS (loopback HTTP allowed only in local verification).";
    struct Case {
        char const* url;
        std::string outcome; // the value, or the error
        bool ok;
    };
    for (auto const& [url, outcome, ok] : std::vector<Case> {
             { " \t", "Update endpoint cannot be empty.", false },
             { "not a url", "Invalid updater endpoint URL", false },
             { " https://releases.example/m.json ", "https://releases.example/m.json", true },
             { "HTTPS://Releases.Example/m", "HTTPS://Releases.Example/m", true },
             { "http://localhost:8080/manifest.json", "http://localhost:8080/manifest.json", true },
             { "http://127.0.0.1/m", "http://127.0.0.1/m", true },
             { "http://0x7f000001/m", "http://0x7f000001/m", true },
             { "http://192.168.1.5/m", https_text, false },
             { "http://[::1]/m", https_text, false },
             { "ftp://127.0.0.1/m", https_text, false },
         }) {
        auto validated = validate_update_endpoint(url);
        // A mismatch has to stop here, because the next line reads either the value or the error
        // depending on ok.
        ASSERT_EQ(validated.is_ok(), ok) << url;
        EXPECT_EQ(ok ? validated.value() : validated.error_text(), outcome) << url;
    }
}

// Each entry is weighed against 0.6.0-preview at sequence 6, without a key and without any
// network. A lower sequence or an older version is rejected as a downgrade even when the other of
// the two is higher.
TEST(ChannelEvaluation, every_status_with_its_flags_and_sentence)
{
    struct Case {
        char const* name;
        std::optional<UpdateChannelEntry> entry;
        char const* status;
        char const* message;
        bool signature_present;
    };
    // Takes the entry by value, so a case can alter one field of a fresh copy inside the table.
    auto with = [](UpdateChannelEntry entry, auto&& change) {
        change(entry);
        return entry;
    };
    // With the unreadable version "latest" the sequence alone decides: 7 against 6 is an update, 6
    // against 6 is up to date. At an equal sequence a readable version decides, so 0.6.0 is
    // offered over its own preview. Blank signatures are treated differently: in the downgrade
    // case "  " still counts as present, while for an otherwise acceptable entry a blank one
    // counts as absent and the update is withheld.
    for (auto const& [name, entry, status, message, signature_present] : std::vector<Case> {
             { "missing", std::nullopt, "check_failed", "Manifest did not include channel 'agent-1.7b'.", false },
             { "lower sequence", with(offered(5, "0.7.0"), [](auto& e) { e.signature = "  "; }), "downgrade_rejected",
                 "Downgrade rejected: remote sequence 5 < installed sequence 6.", true },
             { "older version at a higher sequence", offered(7, "0.5.9"), "downgrade_rejected",
                 "Downgrade rejected: remote 0.5.9 is older than installed 0.6.0-preview.", true },
             { "release after its preview", offered(6, "0.6.0"), "verified_available",
                 "Update 0.6.0 for channel 'agent-1.7b' is ready, but its signature was not checked: no update public "
                 "key is configured.",
                 true },
             { "same release", offered(6, "0.6.0-preview"), "up_to_date",
                 "Channel 'agent-1.7b' is up to date (0.6.0-preview).", true },
             { "unparsed version, higher sequence", offered(7, "latest"), "verified_available", nullptr, true },
             { "unparsed version, same sequence", offered(6, "latest"), "up_to_date", nullptr, true },
             { "plain http to a public host",
                 with(offered(7, "0.7.0"), [](auto& e) { e.download_url = "http://releases.example/a"; }),
                 "unsigned_unverified",
                 "Remote update withheld: valid HTTPS URL, SHA-256 checksum, and release signature are required.",
                 true },
             { "blank signature", with(offered(7, "0.7.0"), [](auto& e) { e.signature = " \n"; }),
                 "unsigned_unverified", nullptr, false },
             { "no digest", with(offered(7, "0.7.0"), [](auto& e) { e.sha256.reset(); }), "unsigned_unverified",
                 nullptr, true },
         }) {
        // A null pointer stands for a channel that the manifest does not contain.
        auto result = evaluate_channel_update("agent-1.7b", "0.6.0-preview", 6, entry ? &*entry : nullptr);
        EXPECT_EQ(result.verification_status, status) << name;
        // A null message in the table means that the wording is not checked for that case; its
        // status and flags still are.
        if (message) {
            EXPECT_EQ(result.message, message) << name;
        }
        EXPECT_EQ(result.signature_present, signature_present) << name;
        // The flags follow from the status: only verified_available offers the update and gives
        // out a download URL, and only downgrade_rejected sets downgrade_blocked.
        EXPECT_EQ(result.update_available, result.verification_status == "verified_available") << name;
        EXPECT_EQ(result.downgrade_blocked, result.verification_status == "downgrade_rejected") << name;
        EXPECT_EQ(result.download_url.has_value(), result.update_available) << name;
        // The remote version is reported whenever there was an entry, so a rejected or withheld
        // release can still be shown by its number.
        EXPECT_EQ(result.latest_version.has_value(), entry.has_value()) << name;
        EXPECT_EQ(result.current_sequence, 6u);
    }
}

TEST(UpdateCheckReport, reads_back_as_it_was_written_with_its_channels)
{
    // The record holds values that a text form easily loses: UINT64_MAX, which a double cannot
    // hold exactly, a non-ASCII letter and, in the report below, a negative number and double
    // quotes that need escaping. Using the channel twice shows that the list keeps its length.
    ChannelUpdateStatus channel { "dovoz-4b", "0.1.0", 2, "0.2.0-rc.1", UINT64_MAX, true, true, true, true,
        "https://example.invalid/guard.gguf", { "Faster \u00e9", "Smaller" }, "verified_available", "ready" };
    expect_round_trip(UpdateCheckReport { "https://example.invalid/manifest.json", -1, true, { channel, channel },
        "Update check failed: \"quoted\"" });
}

TEST_F(UpdateCheck, falls_back_to_the_baseline_and_says_why)
{
    std::string const https_text = "Updater endpoint must use HTTPS (loopback HTTP allowed only in local verification).";
    // A manifest without channels is still valid, so in the cases that serve this text the fault
    // can only lie in the endpoint or the server's behaviour.
    auto valid = to_compact_json(to_json(release_manifest_with({})));
    std::string duplicated = valid;
    // Position 1 is just behind the opening brace, so the object now names "product" twice. The
    // reader has to refuse that instead of letting one of the two win silently.
    duplicated.insert(1, R"("product":"twice",)");
    struct Case {
        char const* name;
        std::string endpoint;
        ManifestBehaviour behaviour;
        std::string text;
        std::string error;
    };
    // The stalled server would wait five minutes before its first byte, so only the client's own
    // time limit can end that case. The redirect target [::1] fails the same rule as an endpoint,
    // so redirects are held to the HTTPS-or-loopback rule as well. Transport failures and
    // unreadable manifests have different opening texts.
    for (auto const& [name, endpoint, behaviour, text, error] : std::vector<Case> {
             { "unreachable", "http://127.0.0.1:" + std::to_string(closed_port()) + "/m", {}, valid,
                 "Update check offline or host unreachable (showing verified local channels): " },
             { "error status", releases.manifest_url(), { .answer = { .status = 503 } }, valid,
                 "Update server returned HTTP 503 Service Unavailable (fail-closed: showing verified local channels)." },
             { "stalled", releases.manifest_url(), { .answer = { .delay_before_head = std::chrono::minutes(5) } }, valid,
                 "Update check offline or host unreachable (showing verified local channels): " },
             { "not json", releases.manifest_url(), {}, "{",
                 "Malformed remote update manifest JSON (showing verified local channels): " },
             { "duplicate key", releases.manifest_url(), {}, duplicated,
                 "Malformed remote update manifest JSON (showing verified local channels): duplicate field `product`" },
             { "endless", releases.manifest_url(), { .endless = true }, valid,
                 "Malformed remote update manifest JSON (showing verified local channels): response body exceeds "
                 "1048576 bytes" },
             { "redirect off loopback", releases.manifest_url(), redirect_to("http://[::1]:1/m"), valid,
                 "Update check offline or host unreachable (showing verified local channels): redirect refused: "
                     + https_text },
             { "refused endpoint", "http://192.0.2.1/m", {}, valid, https_text },
         }) {
        releases.set_manifest_behaviour(behaviour);
        releases.set_manifest_text(text);
        auto started = std::chrono::steady_clock::now();
        auto report = check(endpoint);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << name;
        ASSERT_TRUE(report.error.has_value()) << name;
        // Only the opening of the text is compared, since some messages end with wording from the
        // transport or the JSON reader.
        EXPECT_EQ(report.error->substr(0, error.size()), error) << name << ": " << *report.error;
        // The report names the endpoint that was asked for, even when it was refused or redirected
        // elsewhere.
        EXPECT_EQ(report.endpoint, endpoint) << name;
        EXPECT_FALSE(report.updater_pubkey_configured);
        // Whatever went wrong, the channels have to look the same: up to date, with nothing to
        // download.
        expect_baseline_up_to_date(report);
    }
}

// The order of precedence is the environment variable, then the argument, then the URL in the
// settings. The steps build on each other, because the settings written first stay in force to the
// end.
TEST_F(UpdateCheck, the_endpoint_comes_from_the_environment_the_argument_or_the_settings)
{
    releases.set_channels({});
    set_settings([&](AppSettings& s) { s.update_manifest_url = releases.manifest_url(); });

    EXPECT_EQ(check(std::nullopt).endpoint, releases.manifest_url());
    // An empty set of channels is no error of the check; it is the single channels that would
    // report themselves as not included.
    EXPECT_EQ(check(std::nullopt).error, std::nullopt);
    // A blank argument means the built-in default, not the settings' URL.
    EXPECT_EQ(check(" ").endpoint, default_update_manifest_url());
    // The address is trimmed before use and reported without the blanks. Only the endpoint is
    // compared, so it does not matter here what the server answers on that path.
    EXPECT_EQ(check("  " + releases.url("/other") + " ").endpoint, releases.url("/other"));

    // A redirect to another loopback address is followed.
    FakeReleaseServer moved;
    // The guard entry is published on the second server alone, so finding it in the report proves
    // that the redirect was followed.
    moved.add_artifact("guard.gguf", "guard");
    moved.set_channels({ { "dovoz-4b", moved.signed_entry("dovoz-4b", "0.5.0", 5, "guard.gguf") } });
    releases.set_manifest_behaviour(redirect_to(moved.manifest_url()));
    auto redirected = check(releases.manifest_url());
    EXPECT_EQ(redirected.error, std::nullopt);
    // After a redirect the report still names the address that was asked for, not the one that
    // answered.
    EXPECT_EQ(redirected.endpoint, releases.manifest_url());
    EXPECT_EQ(redirected.channels[2].verification_status, "verified_available");
    // Without this reset the remaining checks would still be sent on to the second server.
    releases.set_manifest_behaviour({});

    // A blank variable counts as unset, so the URL from the settings is used again.
    env.set("VORSEL_UPDATE_ENDPOINT", " \t");
    EXPECT_EQ(check(std::nullopt).endpoint, releases.manifest_url());
    env.set("VORSEL_UPDATE_ENDPOINT", "  " + releases.manifest_url() + "  ");
    // The variable wins over the argument. The error has to be empty too: the ignored address is
    // not on loopback, so a request to it would go to the dead proxy and fail.
    auto report = check("https://ignored.example/m.json");
    EXPECT_EQ(report.endpoint, releases.manifest_url());
    EXPECT_EQ(report.error, std::nullopt);
}

TEST_F(UpdateCheck, signed_entries_are_verified_under_a_configured_key)
{
    releases.add_artifact("agent.gguf", "agent 0.7");
    releases.add_artifact("guard.gguf", "guard 0.5");
    auto agent = releases.signed_entry("agent-1.7b", "0.7.0", 7, "agent.gguf");
    auto guard = releases.signed_entry("dovoz-4b", "0.5.0", 5, "guard.gguf");
    auto forged = guard;
    // The notes are altered along with the signature, so the check further down can show that a
    // rejected entry still displays its own notes.
    forged.release_notes = { "still shows" };
    forged.signature = std::string(128, 'a');
    // A validly signed agent entry placed under the guard's key.
    auto replayed = agent;

    struct Case {
        char const* name;
        bool key;
        UpdateChannelEntry guard_entry;
        char const* status;
        char const* message;
    };
    // Without a key a genuine entry is still offered, and only the message says that its signature
    // was not checked. The replayed entry is refused even then: it names agent-1.7b as its channel
    // but sits under dovoz-4b, which can be seen without any key.
    for (auto const& [name, key, guard_entry, status, message] : std::vector<Case> {
             { "good signature", true, guard, "verified_available",
                 "Cryptographically verified update 0.5.0 ready for channel 'dovoz-4b'." },
             { "no key", false, guard, "verified_available",
                 "Update 0.5.0 for channel 'dovoz-4b' is ready, but its signature was not checked: no update public "
                 "key is configured." },
             { "bad signature", true, forged, "signature_invalid",
                 "Remote Ed25519 signature verification failed for channel 'dovoz-4b'." },
             { "replayed entry", true, replayed, "signature_invalid",
                 "Remote Ed25519 signature verification failed for channel 'dovoz-4b'." },
             { "replayed entry without a key", false, replayed, "signature_invalid",
                 "Remote Ed25519 signature verification failed for channel 'dovoz-4b'." },
         }) {
        // The key is written anew for each case, because the store keeps it from one pass to the
        // next.
        set_settings([&](AppSettings& s) { s.updater_pubkey = key ? test_update_public_key_hex() : ""; });
        releases.set_channels({ { "agent-1.7b", agent }, { "dovoz-4b", guard_entry } });
        auto report = check(releases.manifest_url());
        ASSERT_EQ(report.error, std::nullopt) << name;
        EXPECT_EQ(report.updater_pubkey_configured, key);
        auto const& status_of_guard = report.channels[2];
        EXPECT_EQ(status_of_guard.verification_status, status) << name;
        EXPECT_EQ(status_of_guard.message, message) << name;
        // Being offered and having a download URL both depend on the expected status, so a
        // signature failure has to clear the two together.
        bool available = std::string_view(status) == "verified_available";
        EXPECT_EQ(status_of_guard.update_available, available) << name;
        EXPECT_EQ(status_of_guard.download_url.has_value(), available) << name;
        // Version and notes come from the entry itself even when it is refused, so the replayed
        // case shows 0.7.0 on the guard channel.
        EXPECT_EQ(status_of_guard.latest_version, guard_entry.version) << name;
        EXPECT_EQ(status_of_guard.release_notes, guard_entry.release_notes) << name;
        // The agent entry itself is fine; the channels the manifest lacks say so.
        EXPECT_EQ(report.channels[1].verification_status, "verified_available") << name;
        // Channels 0 and 3 are not in this manifest. They report that for themselves, while the
        // report as a whole has no error.
        EXPECT_EQ(report.channels[0].verification_status, "check_failed");
        EXPECT_EQ(report.channels[3].message, "Manifest did not include channel 'policies'.");
    }
}

// The recorded state has to take the place of the built-in one, offline as well as online.
TEST_F(UpdateCheck, applied_updates_are_what_later_checks_count_as_installed)
{
    set_settings([](AppSettings& s) {
        // Both records are set, as applying an update does: the sequence is what a remote entry is
        // compared with, and the applied record supplies the version shown as current.
        s.installed_channel_sequences["agent-1.7b"] = 7;
        s.applied_channel_updates["agent-1.7b"] = { "0.7.0", 7, std::string(64, 'e'), 10 };
    });
    // Offline, the baseline is judged like a remote entry. It knows the agent at sequence 6, which
    // is below the installed 7, so the channel reads as a rejected downgrade and not as up to
    // date.
    auto offline = check("http://127.0.0.1:" + std::to_string(closed_port()) + "/m");
    auto const& agent = offline.channels[1];
    EXPECT_EQ(agent.verification_status, "downgrade_rejected");
    EXPECT_EQ(agent.message, "Downgrade rejected: remote sequence 6 < installed sequence 7.");
    EXPECT_EQ(agent.current_version, "0.7.0");

    // The release just applied is no longer offered.
    releases.add_artifact("agent.gguf", "agent 0.7");
    releases.set_channels({ { "agent-1.7b", releases.signed_entry("agent-1.7b", "0.7.0", 7, "agent.gguf") } });
    auto online = check(releases.manifest_url());
    // Version 0.7.0 and sequence 7 equal what is recorded, so neither the downgrade rule nor the
    // update rule applies.
    EXPECT_EQ(online.channels[1].verification_status, "up_to_date");
    EXPECT_EQ(online.channels[1].message, "Channel 'agent-1.7b' is up to date (0.7.0).");
}
