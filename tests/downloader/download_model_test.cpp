/*
 * Runs model downloads against local HTTP servers and checks the returned result, the reports sent
 * and the files left on disk. Bytes go from a FakeMirror into a partial file named after the model
 * id, are checked against a SHA-256 digest, and then move to their final name in the models
 * folder. Reports reach a TimedSink and are also recorded as states in the DownloadManager. One
 * test's downloads share these objects, so events and states add up within it. Some downloads run
 * on a second thread, which is why the sink locks and the tests poll. Offsets set on the mirror
 * come back as file sizes, Range headers and message texts.
 */
#include "downloader/download_manager.h"

#include "fakes/fake_mirror.h"
#include "models/model_catalogue.h"
#include "platform/events.h"
#include "platform/http_client.h"
#include "support/record_round_trip.h"
#include "support/temp_dir.h"
#include "vault/secret_vault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

// Holds the model-hub token (or nothing) in memory.
class MemoryVault final : public SecretVault {
public:
    explicit MemoryVault(std::optional<std::string> token = std::nullopt) : m_token(std::move(token)) { }

    // The account name is ignored because there is a single slot; setting another value replaces
    // the first.
    Result<void> set_secret(std::string const&, std::string const& value) override
    {
        m_token = value;
        return {};
    }
    Result<std::optional<std::string>> get_secret(std::string const& account) override
    {
        // Checks that the downloader asks for this one account. A mismatch fails the test but the
        // call still returns the token, so the download runs on.
        EXPECT_EQ(account, "huggingface_download_token");
        return m_token;
    }
    Result<void> delete_secret(std::string const&) override
    {
        m_token.reset();
        return {};
    }
    std::vector<CredentialStatus> list_configured(std::vector<std::string> const&) override { return {}; }

private:
    std::optional<std::string> m_token;
};

// Keeps each report with the moment it was sent.
class TimedSink final : public EventSink {
public:
    struct Sent {
        std::chrono::steady_clock::time_point at;
        OrderedJson payload;
    };

    void emit(std::string const& event, OrderedJson const& payload) override
    {
        EXPECT_EQ(event, "download-progress");
        // Reports can arrive from a download thread while the test thread reads. The time is taken
        // under the lock as well, so the stamps are in the same order as the entries.
        std::lock_guard lock(m_mutex);
        m_sent.push_back({ std::chrono::steady_clock::now(), payload });
    }
    // Returns a copy, so a caller can walk through it without the lock while more reports come in.
    std::vector<Sent> sent() const
    {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    std::vector<std::string> statuses() const
    {
        std::vector<std::string> out;
        // sent() takes the lock itself. Holding it here as well would lock a non-recursive mutex
        // twice.
        for (auto const& each : sent())
            out.push_back(each.payload["status"].get<std::string>());
        return out;
    }
    // Searches from the newest report backwards, so in a test with several downloads it finds the
    // latest one with that status.
    std::optional<OrderedJson> last(std::string const& status) const
    {
        auto all = sent();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->payload["status"] == status)
                return it->payload;
        }
        return std::nullopt;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Sent> m_sent; // Guarded by m_mutex.
};

// Polls until the predicate holds or the limit has passed. The predicate is tried before the clock
// is checked, so it runs at least once, and a timeout returns false instead of hanging the test.
template<typename Predicate>
bool wait_for(Predicate predicate, std::chrono::milliseconds limit = 5s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Gives no value for a missing file instead of throwing, so it can be polled before the download
// has created the file.
std::optional<std::uintmax_t> size_of(std::filesystem::path const& path)
{
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error)
        return std::nullopt;
    return size;
}

// Several expected messages below spell this id out, so a change here has to be made there too.
std::string const guard_id = "vorsel-guard-4b";

class Download : public ::testing::Test {
protected:
    // Starts a download with the fixture's own objects. A null target is replaced by the fixture's
    // sink, so a download without any event target has to call download_model_into_dir directly.
    Result<std::string> download(std::string const& url, std::optional<std::string> digest,
        std::optional<std::uint64_t> expected_bytes = std::nullopt, std::string const& model_id = guard_id,
        std::string const& filename = "model.gguf", EventSink* target = nullptr)
    {
        return download_model_into_dir(*client, downloads, vault, models, model_id, url, filename,
            target ? target : &events, digest, expected_bytes);
    }
    std::future<Result<std::string>> download_in_background(std::string url, std::optional<std::string> digest,
        std::string model_id = guard_id)
    {
        // The arguments are captured by value because the thread outlives this call. The captured
        // fixture stays valid: the destructor of a future from std::async waits for the thread,
        // even when a failed ASSERT leaves the test early.
        return std::async(std::launch::async, [this, url, digest, model_id] { return download(url, digest, {}, model_id); });
    }
    std::filesystem::path partial(std::string const& model_id = guard_id) const
    {
        // The partial file is named after the model id, not the target file, so two ids never
        // share one even when they aim at the same file name.
        return models / "downloads" / (model_id + ".part");
    }

    TempDir dir;
    // Initialised from dir, so dir must stay declared above it.
    std::filesystem::path models = dir.path() / "models";
    std::shared_ptr<HttpClient> client = HttpClient::create({ "VorselDovozDesktop/0.2.0-dev-preview", {} }).release_value();
    DownloadManager downloads;
    MemoryVault vault;
    TimedSink events;
};

} // namespace

TEST(DownloadProgressEvent, reads_back_as_it_was_written)
{
    // The largest 64-bit value would lose digits if it passed through a double, and the accented
    // letter checks that text beyond ASCII survives.
    expect_round_trip(
        DownloadProgressEvent { "vorsel-guard-4b", "downloading", UINT64_MAX, 4482400128, 1234.5, 61, "half \u00e9" });
}

TEST_F(Download, refuses_bad_urls_ids_and_names_before_any_report)
{
    FakeMirror mirror(1000);
    struct Case {
        std::string model_id;
        std::string url;
        std::string filename;
        // Compared with the whole error text below, not just with its start.
        std::string error_prefix;
    };
    std::string const https_text
        = "Model downloads must use HTTPS (only loopback HTTP permitted for local verification).";
    // Plain HTTP is refused for a remote host and also for the IPv6 loopback address, and FTP is
    // refused even for localhost. Only the last component of a file name counts, so a name ending
    // in a parent reference is refused, as is one with no last component or one that is not valid
    // UTF-8.
    for (auto const& [model_id, url, filename, error_prefix] : std::vector<Case> {
             { guard_id, " \t\n", "model.gguf",
                 "No model download URL configured. Supply a verified HTTPS mirror or release manifest URL." },
             { guard_id, "not a url", "model.gguf", "Invalid download URL" },
             { guard_id, "http://example.com/model.gguf", "model.gguf", https_text },
             { guard_id, "ftp://localhost/model.gguf", "model.gguf", https_text },
             { guard_id, "http://[::1]:8080/model.gguf", "model.gguf", https_text },
             { "..", mirror.url(), "model.gguf", "Invalid model id for download" },
             { "../../escape", mirror.url(), "model.gguf", "Invalid model id for download" },
             { "", mirror.url(), "model.gguf", "Invalid model id for download" },
             { guard_id, mirror.url(), "..", "Invalid target filename" },
             { guard_id, mirror.url(), "weights/..", "Invalid target filename" },
             { guard_id, mirror.url(), "/", "Invalid target filename" },
             { guard_id, mirror.url(), "bad\xff.gguf", "Invalid target filename" },
         }) {
        auto result = download(url, std::nullopt, std::nullopt, model_id, filename);
        ASSERT_TRUE(result.is_error()) << url;
        EXPECT_EQ(result.error_text(), error_prefix) << model_id << " " << url << " " << filename;
    }
    // Checked after the loop, so this covers the rows above together: a refusal comes before
    // anything is reported, recorded or requested.
    EXPECT_TRUE(events.sent().empty());
    EXPECT_TRUE(downloads.states().empty());
    EXPECT_EQ(mirror.server().request_count(), 0u);
    // Nothing stays registered.
    EXPECT_EQ(downloads.pause(guard_id).error_text(), "No active download for 'vorsel-guard-4b'");

    // Plain HTTP is fine for loopback names, with or without a port.
    for (auto const& url : { std::string("http://localhost:1/model.gguf"), std::string("http://127.0.0.1:1/model.gguf") }) {
        // Nothing is expected to listen on port 1. Reaching a failed request, rather than the
        // HTTPS message, shows that the URL check let the address through.
        auto result = download(url, std::nullopt);
        ASSERT_TRUE(result.is_error());
        // Only the start is compared, since the rest comes from the network layer and can differ
        // between systems.
        EXPECT_EQ(result.error_text().rfind("Download request failed: ", 0), 0u) << result.error_text();
    }
}

TEST_F(Download, streams_verifies_and_moves_into_place_with_paced_reports)
{
    FakeMirror mirror(256 * 1024, 7);
    // 256 KiB in pieces of 16 KiB makes 16 pieces; at 40 ms each the transfer takes about 0.64 s,
    // long enough for at least one report at the 250 ms pace.
    mirror.set_behaviour({ .piece_bytes = 16 * 1024, .piece_delay = 40ms });

    // The final name is the target's last component, so it stays in the models folder.
    auto result = download(mirror.url(), mirror.sha256(), std::nullopt, guard_id, "../../outside.gguf");
    ASSERT_TRUE(result.is_ok()) << result.error_text();
    EXPECT_EQ(result.value(), (models / "outside.gguf").string());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "outside.gguf"));
    EXPECT_EQ(compute_sha256(models / "outside.gguf").value(), mirror.sha256());
    EXPECT_FALSE(std::filesystem::exists(partial()));
    // There was no partial file to resume and the vault holds no token, so neither header may be
    // sent.
    EXPECT_FALSE(mirror.server().last_request().has_header("Range"));
    EXPECT_FALSE(mirror.server().last_request().has_header("Authorization"));

    auto sent = events.sent();
    // One starting, at least one downloading, one verifying and one completed report make four.
    // The iterator arithmetic below also relies on there being enough entries.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent.front().payload.dump(),
        R"({"model_id":"vorsel-guard-4b","status":"starting","bytes_downloaded":0,"total_bytes":null,)"
        R"("speed_bytes_per_sec":0.0,"eta_seconds":null,"message":"Connecting to download host..."})");
    std::optional<std::chrono::steady_clock::time_point> previous;
    // Skips the starting report at the front and the verifying and completed ones at the end,
    // which leaves the progress reports.
    for (auto const& each : std::vector(sent.begin() + 1, sent.end() - 2)) {
        ASSERT_EQ(each.payload["status"], "downloading");
        EXPECT_EQ(each.payload["total_bytes"], mirror.size());
        EXPECT_GT(each.payload["speed_bytes_per_sec"].get<double>(), 0.0);
        // A progress report may already cover the whole file; a remaining time is only required
        // while bytes are missing.
        if (each.payload["bytes_downloaded"] < mirror.size()) {
            EXPECT_FALSE(each.payload["eta_seconds"].is_null());
        }
        EXPECT_EQ(each.payload["message"], "Downloading verified artifact...");
        // At most one progress report per 250 ms.
        if (previous) {
            EXPECT_GE(each.at - *previous, 250ms);
        }
        previous = each.at;
    }
    EXPECT_TRUE(previous) << "a transfer of about 0.6 s reports progress";
    EXPECT_EQ(sent[sent.size() - 2].payload.dump(),
        R"({"model_id":"vorsel-guard-4b","status":"verifying","bytes_downloaded":262144,"total_bytes":262144,)"
        R"("speed_bytes_per_sec":0.0,"eta_seconds":0,"message":"Computing SHA-256 checksum..."})");
    EXPECT_EQ(sent.back().payload["status"], "completed");
    // The message shows the first 12 hex digits of the digest, followed by an ellipsis character.
    EXPECT_EQ(sent.back().payload["message"], "SHA-256 verified (" + mirror.sha256().substr(0, 12) + "\u2026). Ready.");
    EXPECT_EQ(sent.back().payload["total_bytes"], mirror.size());

    auto states = downloads.states();
    // The manager keeps one state per model id and overwrites it, so only the last status is left,
    // not the history.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].status, "completed");
}

TEST_F(Download, without_a_declared_length_the_total_is_unknown_until_verifying)
{
    FakeMirror mirror(128 * 1024);
    // The mirror leaves out the length. 16 pieces of 8 KiB at 40 ms each still take about 0.64 s,
    // so progress is reported.
    mirror.set_behaviour({ .declare_length = false, .piece_bytes = 8 * 1024, .piece_delay = 40ms });
    ASSERT_TRUE(download(mirror.url(), mirror.sha256()).is_ok());
    // Without this flag the loop would also pass if no progress report had been sent at all.
    bool saw_downloading = false;
    for (auto const& each : events.sent()) {
        if (each.payload["status"] != "downloading")
            continue;
        saw_downloading = true;
        EXPECT_TRUE(each.payload["total_bytes"].is_null());
        EXPECT_TRUE(each.payload["eta_seconds"].is_null());
    }
    EXPECT_TRUE(saw_downloading);
    // Once the stream has ended, the number of bytes received serves as the total.
    EXPECT_EQ(events.last("verifying")->at("total_bytes"), mirror.size());
}

TEST_F(Download, error_statuses_fail_and_keep_the_partial_file)
{
    FakeMirror mirror(5000);
    for (int status : { 404, 503 }) {
        // Written anew in each pass, so the offset in the Range header is known: 1000 bytes on
        // disk, so the request starts at byte 1000, the first one missing.
        write_generated_file(partial(), mirror.seed(), 1000);
        mirror.set_behaviour({ .status = status });
        auto result = download(mirror.url(), mirror.sha256());
        auto text = "Server returned HTTP " + std::to_string(status) + " for model download";
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error_text(), text);
        EXPECT_EQ(mirror.server().last_request().header("Range"), "bytes=1000-");
        auto failed = events.last("failed");
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->at("message"), text);
        // Counts the bytes kept on disk, since this attempt itself added none.
        EXPECT_EQ(failed->at("bytes_downloaded"), 1000);
        EXPECT_TRUE(failed->at("total_bytes").is_null());
        EXPECT_EQ(size_of(partial()), 1000u);
    }
}

TEST_F(Download, a_cut_connection_is_resumable_and_the_next_start_finishes)
{
    FakeMirror mirror(300000);
    mirror.set_behaviour({ .cut_after = 100000 });
    auto result = download(mirror.url(), mirror.sha256());
    ASSERT_TRUE(result.is_error());
    // The part after the colon describes the broken connection and is not pinned; the offset
    // before it must equal the size of the partial file.
    EXPECT_EQ(result.error_text().rfind("Download interrupted (resumable at 100000 bytes): ", 0), 0u)
        << result.error_text();
    auto failed = events.last("failed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->at("message"), result.error_text());
    // The total was learned from the response before the cut and stays in the failure report.
    EXPECT_EQ(failed->at("total_bytes"), 300000);
    EXPECT_EQ(size_of(partial()), 100000u);

    mirror.set_behaviour({});
    auto resumed = download(mirror.url(), mirror.sha256());
    ASSERT_TRUE(resumed.is_ok()) << resumed.error_text();
    EXPECT_EQ(mirror.server().last_request().header("Range"), "bytes=100000-");
    // The digest covers the whole file, so it proves that the two parts were joined at byte 100000
    // with no gap and no overlap.
    EXPECT_EQ(compute_sha256(models / "model.gguf").value(), mirror.sha256());
}

TEST_F(Download, a_stalled_stream_ends_at_the_idle_limit_and_keeps_its_data)
{
    // Shortens the wait to keep the test quick. The value also appears in the expected messages,
    // so both have to change together.
    downloads.set_stream_idle_limit_for_testing(300ms);
    FakeMirror mirror(200000);
    mirror.set_behaviour({ .stall_after = 50000 });
    auto result = download(mirror.url(), mirror.sha256());
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(), "Download interrupted (resumable at 50000 bytes): no data received for 300 milliseconds");
    EXPECT_EQ(events.last("failed")->at("bytes_downloaded"), 50000);
    EXPECT_EQ(size_of(partial()), 50000u);

    // A host that accepts the connection but never answers.
    LoopbackServer silent;
    // Stalls for far longer than the limit, so the client has to give up by itself.
    silent.get(".*", [&silent](auto const&, auto&) { stall(silent, 10s); });
    ASSERT_TRUE(silent.start());
    auto unanswered = download(silent.url("/model.gguf"), std::nullopt);
    ASSERT_TRUE(unanswered.is_error());
    EXPECT_EQ(unanswered.error_text(), "Download request failed: no response from the download host for 300 milliseconds");
    // The report and the returned error share the reason but begin differently, so the two texts
    // are checked separately.
    EXPECT_EQ(events.last("failed")->at("message"), "Network error: no response from the download host for 300 milliseconds");
    // The partial file of the first attempt is still there: a start that gets no answer must not
    // cost data already received.
    EXPECT_EQ(size_of(partial()), 50000u);
}

TEST_F(Download, pause_and_cancel_act_while_no_data_arrives)
{
    FakeMirror mirror(200000);
    for (bool pause_first : { true, false }) {
        SCOPED_TRACE(pause_first ? "paused, then cancelled" : "cancelled while streaming");
        // Makes each pass start from an empty file. Removing a file that does not exist is not an
        // error.
        std::filesystem::remove(partial());
        mirror.set_behaviour({ .stall_after = 50000 });
        auto running = download_in_background(mirror.url(), mirror.sha256());
        // The mirror stops at exactly this size, so from here on no chunk arrives that could wake
        // the download; pause and cancel have to take effect without one.
        ASSERT_TRUE(wait_for([&] { return size_of(partial()) == 50000u; }));
        auto reports_before = events.sent().size();

        if (pause_first) {
            ASSERT_TRUE(downloads.pause(guard_id).is_ok());
            ASSERT_TRUE(wait_for([&] { return events.last("paused").has_value(); }, 2s))
                << "the pause is reported without another chunk";
            EXPECT_EQ(events.last("paused")->at("bytes_downloaded"), 50000);
            // A second pause changes nothing.
            ASSERT_TRUE(downloads.pause(guard_id).is_ok());
            // Counted again to include the paused report, so that the check after the cancel sees
            // only what the cancel adds.
            reports_before = events.sent().size();
        }
        ASSERT_TRUE(downloads.cancel(guard_id, models).is_ok());
        // The download ends on its own thread, so the test waits with a limit instead of blocking
        // in get() should the cancel go unnoticed.
        ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
        auto result = running.get();
        ASSERT_TRUE(result.is_error());
        EXPECT_FALSE(std::filesystem::exists(partial()));
        if (pause_first) {
            EXPECT_EQ(result.error_text(), "Download cancelled while paused.");
            // Cancelling a paused download sends no further report, and so the recorded state
            // stays at paused. Cancelling a running one sends exactly one more.
            EXPECT_EQ(events.sent().size(), reports_before);
            EXPECT_EQ(downloads.states()[0].status, "paused");
        } else {
            EXPECT_EQ(result.error_text(), "Download cancelled by user.");
            ASSERT_EQ(events.sent().size(), reports_before + 1);
            EXPECT_EQ(events.sent().back().payload["status"], "cancelled");
            EXPECT_EQ(events.sent().back().payload["bytes_downloaded"], 0);
            EXPECT_EQ(events.sent().back().payload["message"], "Download cancelled and partial file removed.");
        }
        // The id is free again.
        EXPECT_TRUE(downloads.pause(guard_id).is_error());
    }
}

TEST_F(Download, never_grows_past_the_expected_size)
{
    // The mirror serves 300000 bytes where 200000 are expected.
    FakeMirror mirror(300000, 3);
    // The digest of the first 200000 bytes, which is what the file holds when the download stops
    // at the expected size.
    auto prefix_digest = generated_sha256(mirror.seed(), 200000);

    // Succeeds although the mirror has 100000 bytes more: they are left out, and the digest is
    // taken over what was kept.
    auto matching = download(mirror.url(), prefix_digest, 200000);
    ASSERT_TRUE(matching.is_ok()) << matching.error_text();
    EXPECT_EQ(size_of(models / "model.gguf"), 200000u);
    EXPECT_EQ(events.last("completed")->at("bytes_downloaded"), 200000);

    // The digest of the full 300000 bytes can never match a file capped at 200000, so the message
    // gives the prefix digest as the one it got.
    auto whole = download(mirror.url(), mirror.sha256(), 200000);
    ASSERT_TRUE(whole.is_error());
    EXPECT_EQ(whole.error_text(), "SHA-256 verification FAILED (quarantined partial file): expected " + mirror.sha256()
            + ", got " + prefix_digest);
    EXPECT_EQ(events.last("failed")->at("bytes_downloaded"), 200000);
    // After a mismatch nothing is left at the partial path, so the next start cannot resume from
    // wrong bytes.
    EXPECT_FALSE(std::filesystem::exists(partial()));
}

TEST_F(Download, the_expected_digest_is_trimmed_and_lower_cased_and_a_blank_one_checks_nothing)
{
    FakeMirror mirror(4096);
    auto upper = mirror.sha256();
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    // The first digest is upper case with white space around it and must still match. The second
    // trims to nothing, which switches the check off.
    for (auto const& digest : { " " + upper + "\n", std::string("   ") }) {
        auto result = download(mirror.url(), digest);
        EXPECT_TRUE(result.is_ok()) << result.error_text();
    }
    // A blank digest lets any file through.
    FakeMirror other(4096, 99);
    EXPECT_TRUE(download(other.url(), std::string(" ")).is_ok());
}

TEST_F(Download, one_download_per_id_while_other_ids_run_beside_it)
{
    FakeMirror mirror(64 * 1024);
    // 8 pieces of 8 KiB at 50 ms each keep the first download busy for about 0.4 s, and the
    // refused starts below have to fall within that time.
    mirror.set_behaviour({ .piece_bytes = 8 * 1024, .piece_delay = 50ms });
    auto first = download_in_background(mirror.url(), mirror.sha256());
    // The first report shows that the download has registered its id; starting the second one
    // earlier could let it win the race.
    ASSERT_TRUE(wait_for([&] { return !events.sent().empty(); }));

    auto second = download(mirror.url(), mirror.sha256());
    ASSERT_TRUE(second.is_error());
    EXPECT_EQ(second.error_text(), "Download already in progress for 'vorsel-guard-4b'");

    // Another id may not replace the same file meanwhile.
    auto same_file = download(mirror.url(), mirror.sha256(), std::nullopt, "update-channel", "model.gguf");
    ASSERT_TRUE(same_file.is_error());
    // The message names the id that holds the file, not the one that was asked for.
    EXPECT_EQ(same_file.error_text(), "Download already in progress for 'vorsel-guard-4b'");
    EXPECT_FALSE(std::filesystem::exists(partial("update-channel")));

    auto other = download(mirror.url(), mirror.sha256(), std::nullopt, "another-model", "other.gguf");
    EXPECT_TRUE(other.is_ok()) << other.error_text();
    auto result = first.get();
    EXPECT_TRUE(result.is_ok()) << result.error_text();
    // The first download and the one beside it are recorded; the refused starts left no state
    // behind.
    EXPECT_EQ(downloads.states().size(), 2u);
}

TEST_F(Download, control_commands_without_a_running_download)
{
    EXPECT_EQ(downloads.pause("x").error_text(), "No active download for 'x'");
    EXPECT_EQ(downloads.resume("x").error_text(),
        "No paused active download control for 'x'; start download to resume .part file");

    // A partial file can outlast the run that wrote it, so cancel deletes it even when no download
    // is active.
    write_generated_file(partial(), 1, 10);
    ASSERT_TRUE(downloads.cancel(guard_id, models).is_ok());
    EXPECT_FALSE(std::filesystem::exists(partial()));

    // Ids that would climb out of the downloads folder name no partial file.
    write_generated_file(models / "victim.part", 1, 10);
    write_generated_file(models / "downloads" / "..part", 1, 10);
    // The partial name is the id plus ".part". Taken literally, "../victim" would lead from the
    // downloads folder to victim.part in models, and "." would give "..part", which is why those
    // two files are placed as bait. Cancel still answers with success, since there is nothing to
    // remove for such an id.
    for (auto const& id : { "../victim", "..", ".", "", "sub/../../victim" })
        EXPECT_TRUE(downloads.cancel(id, models).is_ok()) << id;
    EXPECT_TRUE(std::filesystem::exists(models / "victim.part"));
    EXPECT_TRUE(std::filesystem::exists(models / "downloads" / "..part"));
}

TEST_F(Download, poisoned_locks_answer_as_documented)
{
    FakeMirror mirror(4096);
    {
        // Uses its own manager, because one with a poisoned active lock refuses each of these
        // commands, and the second half needs a manager that can still download.
        DownloadManager broken;
        broken.poison_active_for_testing();
        auto result = download_model_into_dir(
            *client, broken, vault, models, guard_id, mirror.url(), "model.gguf", &events, mirror.sha256());
        EXPECT_EQ(result.error_text(), "download lock poisoned");
        EXPECT_EQ(broken.pause(guard_id).error_text(), "download lock poisoned");
        EXPECT_EQ(broken.resume(guard_id).error_text(), "download lock poisoned");
        EXPECT_EQ(broken.cancel(guard_id, models).error_text(), "download lock poisoned");
    }
    // Losing the record loses neither the events nor the download.
    downloads.poison_states_for_testing();
    EXPECT_TRUE(download(mirror.url(), mirror.sha256()).is_ok());
    EXPECT_TRUE(downloads.states().empty());
    EXPECT_EQ(events.statuses().back(), "completed");
}

TEST_F(Download, without_an_event_target_reports_are_only_recorded)
{
    FakeMirror mirror(4096);
    // Calls the function directly, since the fixture's helper would put its own sink in place of
    // the null target.
    auto result = download_model_into_dir(
        *client, downloads, vault, models, "stable", mirror.url(), "model.gguf", nullptr, mirror.sha256());
    ASSERT_TRUE(result.is_ok()) << result.error_text();
    EXPECT_TRUE(events.sent().empty());
    auto states = downloads.states();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].model_id, "stable");
    EXPECT_EQ(states[0].status, "completed");
}

TEST_F(Download, sends_the_stored_token_only_to_the_first_origin)
{
    MemoryVault with_token("hf_unit_token");
    FakeMirror target(4096);
    FakeMirror first_hop(1);
    // Both servers run at once on separate ports, and another port already makes another origin.
    // The redirect therefore leaves the origin the token was meant for.
    first_hop.set_behaviour({ .redirect_to = target.url() });
    auto result = download_model_into_dir(
        *client, downloads, with_token, models, guard_id, first_hop.url(), "model.gguf", &events, target.sha256());
    ASSERT_TRUE(result.is_ok()) << result.error_text();
    EXPECT_EQ(first_hop.server().last_request().header("Authorization"), "Bearer hf_unit_token");
    EXPECT_FALSE(target.server().last_request().has_header("Authorization"));
}

TEST_F(Download, a_token_host_limits_the_token_to_https_on_that_host)
{
    MemoryVault with_token("hf_unit_token");
    FakeMirror mirror(4096);
    // The first host is the mirror's own, so only the missing HTTPS holds the token back; the
    // second differs in host as well. The download succeeds without the token in both passes.
    for (auto const& host : { "127.0.0.1", "huggingface.co" }) {
        DownloadOptions options;
        options.expected_sha256 = mirror.sha256();
        options.hub_token_host = host;
        // Removes the file of the previous pass, so each pass has to put its own in place.
        std::filesystem::remove(models / "model.gguf");
        auto result = download_model_into_dir(
            *client, downloads, with_token, models, guard_id, mirror.url(), "model.gguf", options);
        ASSERT_TRUE(result.is_ok()) << result.error_text();
        // Plain HTTP never carries it, even to the named host.
        EXPECT_FALSE(mirror.server().last_request().has_header("Authorization")) << host;
    }
}

TEST_F(Download, the_install_step_runs_with_the_file_in_place_and_its_error_fails_the_download)
{
    FakeMirror mirror(4096);
    std::optional<std::filesystem::path> seen;
    DownloadOptions options;
    options.events = &events;
    options.expected_sha256 = mirror.sha256();
    // Runs after the file has reached its final name and its digest has been checked, but before
    // the download is reported as completed.
    options.after_install = [&](std::filesystem::path const& path) -> Result<void> {
        seen = path;
        EXPECT_EQ(compute_sha256(path).value(), mirror.sha256());
        // Still registered under its id.
        EXPECT_TRUE(downloads.pause(guard_id).is_ok());
        return Error("recording failed");
    };
    auto result = download_model_into_dir(*client, downloads, vault, models, guard_id, mirror.url(), "model.gguf", options);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(), "recording failed");
    EXPECT_EQ(seen, models / "model.gguf");
    // The last report must be the failure. A completed one would tell the user that the model is
    // ready although recording it failed.
    EXPECT_EQ(events.statuses().back(), "failed");
}
