/*
 * Drives model downloads through a harness process against fake HTTP mirrors, and checks the
 * reply, the files on disk, the requests the mirror saw and the progress events against one
 * another. The start call answers only once the download has ended, so tests that pause or cancel
 * run it on a second thread and steer by the events. ProgressLog subscribes when it is built, so
 * it has to exist before the download it watches begins. The harness takes the expected digest and
 * size from the mirror it is given, so other content fails verification.
 */
#include "fakes/fake_mirror.h"
#include "support/harness_process.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

#include "models/model_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

// The partial file is named after the id and the finished file after guard_file, so the two paths
// share neither name nor folder.
std::string const guard_id = "vorsel-guard-4b";
std::string const guard_file = "Vorsel-Doror-4B-Developer-Preview-Q8_0.gguf";

// The "download-progress" payloads seen so far, in order.
class ProgressLog {
public:
    explicit ProgressLog(HarnessProcess& harness) : m_stream(harness.subscribe()) { }

    // Reads events until one has this status (true) or the limit passes.
    bool wait_for(std::string const& status, std::chrono::milliseconds limit = 10s)
    {
        // One deadline covers the whole wait, so a steady flow of other events cannot extend it.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Payloads already collected are looked at before new ones are read, and each only
            // once. The index also moves past the match, so a second wait for the same status
            // needs a later event. Payloads gathered by settle still count as unseen here.
            while (m_checked < m_payloads.size()) {
                if (m_payloads[m_checked++]["status"] == status)
                    return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            read_one(20ms);
        }
    }
    // Everything that arrives within the wait.
    std::vector<Json> const& settle(std::chrono::milliseconds wait = 300ms)
    {
        // The full wait passes even when nothing arrives, because silence is what some callers
        // check. The result refers to the live list, which later reads extend; a caller that wants
        // to compare keeps the size.
        drain(wait);
        return m_payloads;
    }
    std::vector<Json> const& payloads() const { return m_payloads; }
    std::vector<Json> with_status(std::string const& status) const
    {
        std::vector<Json> out;
        for (auto const& payload : m_payloads) {
            if (payload["status"] == status)
                out.push_back(payload);
        }
        return out;
    }

private:
    void read_one(std::chrono::milliseconds wait)
    {
        // An event of another kind fails the test, but its payload is still recorded and the
        // reading goes on.
        if (auto envelope = m_stream->next(wait)) {
            EXPECT_EQ((*envelope)["event"], "download-progress");
            m_payloads.push_back((*envelope)["payload"]);
        }
    }
    void drain(std::chrono::milliseconds wait)
    {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline)
            read_one(20ms);
    }

    std::unique_ptr<HarnessProcess::EventStream> m_stream;
    std::vector<Json> m_payloads;
    // Index of the first payload wait_for has not looked at; it never passes the size of
    // m_payloads.
    std::size_t m_checked { 0 };
};

// A harness whose guard download is checked against the mirror's file, with
// HOME in a temporary folder and, unless a test asks for it, no keychain, so
// a developer's own token never reaches the fakes.
std::unique_ptr<HarnessProcess> start_harness(TempDir const& home, FakeMirror& mirror,
    std::optional<std::string> bus = std::nullopt)
{
    // Keyed by model id, so that a small generated file can pass the check made on the guard
    // model.
    Json expect = { { guard_id, { { "sha256", mirror.sha256() }, { "bytes", mirror.size() } } } };
    return HarnessProcess::start({ DOVOZ_HARNESS_PATH,
        { { "HOME", home.path().string() }, { "XDG_DATA_HOME", std::nullopt },
            { "DBUS_SESSION_BUS_ADDRESS", bus.value_or("unix:path=" + (home.path() / "no-bus").string()) },
            { "DOVOZ_TEST_DOWNLOAD_EXPECT", expect.dump() } } });
}

class DownloadsThroughHarness : public ::testing::Test {
protected:
    std::filesystem::path models() const { return home.path() / ".vorsel-dovoz" / "models"; }
    std::filesystem::path partial() const { return models() / "downloads" / (guard_id + ".part"); }
    std::filesystem::path final_file() const { return models() / guard_file; }

    // Blocks until the download has completed or failed; on success the reply's value is the path
    // of the finished file.
    HarnessProcess::Reply start(std::string const& url)
    {
        return harness->invoke("start_model_download", { { "modelId", guard_id }, { "customUrl", url } });
    }
    // The url is copied because the thread can outlive the caller's argument. A future from
    // std::async waits in its destructor, so a test that leaves early still holds the fixture
    // until the call returns.
    std::future<HarnessProcess::Reply> start_in_background(std::string const& url)
    {
        return std::async(std::launch::async, [this, url] { return start(url); });
    }

    // The order of these members matters: the harness is started from home and mirror, so both
    // must be declared before it. It is also destroyed before them, while its folder and mirror
    // still exist.
    TempDir home;
    FakeMirror mirror { 2 * 1024 * 1024, 11 };
    std::unique_ptr<HarnessProcess> harness = start_harness(home, mirror);
};

} // namespace

// Each case plants a partial file and expects a request for the bytes from its size on. What the
// mirror answers then decides whether the rest is appended, the file is started again, or nothing
// is transferred.
TEST_F(DownloadsThroughHarness, resumes_on_206_restarts_on_200_and_verifies_a_complete_file_on_416)
{
    std::uint64_t const part = 1024 * 1024;
    struct Case {
        char const* name;
        MirrorBehaviour behaviour;
        std::uint64_t partial_seed;
        std::uint64_t partial_bytes;
    };
    // The mirror's own seed makes the partial file a true beginning of the mirror's file, so
    // appending the rest gives the right digest. In the last case it already has all 2097152
    // bytes, and the range starts just past the end.
    for (auto const& [name, behaviour, partial_seed, partial_bytes] : std::vector<Case> {
             { "206", { .piece_bytes = 64 * 1024, .piece_delay = 30ms }, mirror.seed(), part },
             // Bytes of another file: only a truncated restart can end with the right digest.
             { "200", { .honour_range = false, .piece_bytes = 64 * 1024, .piece_delay = 30ms }, 99, part },
             { "416", {}, mirror.seed(), mirror.size() },
         }) {
        SCOPED_TRACE(name);
        // The case before left a finished file here; without the removal its digest could pass for
        // this case's result.
        std::filesystem::remove(final_file());
        write_generated_file(partial(), partial_seed, partial_bytes);
        mirror.set_behaviour(behaviour);
        ProgressLog log(*harness);

        auto reply = start(mirror.url());
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value, final_file().string());
        EXPECT_EQ(compute_sha256(final_file()).value(), mirror.sha256());
        EXPECT_FALSE(std::filesystem::exists(partial()));
        // This is "bytes=1048576-" for the first two cases and "bytes=2097152-" for the last.
        EXPECT_EQ(mirror.server().last_request().header("Range"), "bytes=" + std::to_string(partial_bytes) + "-");

        auto const& events = log.settle();
        // Starting, verifying and completed are the least a run reports; the 416 case has no
        // downloading event.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front()["status"], "starting");
        EXPECT_EQ(events.front()["message"], "Resuming from byte " + std::to_string(partial_bytes) + "...");
        EXPECT_EQ(events.front()["bytes_downloaded"], partial_bytes);
        auto verifying = log.with_status("verifying");
        auto completed = log.with_status("completed");
        ASSERT_EQ(verifying.size(), 1u);
        ASSERT_EQ(completed.size(), 1u);
        auto downloading = log.with_status("downloading");
        // The counts describe the transfer and not the file: nothing was sent, so they stay at 0
        // although the finished file is complete.
        if (std::string(name) == "416") {
            EXPECT_TRUE(downloading.empty());
            EXPECT_EQ(verifying[0]["bytes_downloaded"], 0);
            EXPECT_EQ(verifying[0]["total_bytes"], 0);
            EXPECT_EQ(completed[0]["bytes_downloaded"], 0);
            EXPECT_EQ(completed[0]["total_bytes"], 0);
        } else {
            ASSERT_FALSE(downloading.empty());
            // 206 counts on from the partial file; 200 counts from zero.
            auto first = downloading.front()["bytes_downloaded"].get<std::uint64_t>();
            // With pieces of 64 KiB a first report after one piece would be 1048576 + 65536 =
            // 1114112 on a resume and 65536 on a restart. The delay between pieces keeps the first
            // report early enough to tell the two apart.
            if (std::string(name) == "206") {
                EXPECT_GT(first, part);
            } else {
                EXPECT_LT(first, part);
            }
            EXPECT_EQ(downloading.front()["total_bytes"], mirror.size());
            EXPECT_EQ(verifying[0]["bytes_downloaded"], mirror.size());
            EXPECT_EQ(completed[0]["total_bytes"], mirror.size());
        }
    }
}

TEST_F(DownloadsThroughHarness, pause_and_resume_lose_and_duplicate_nothing)
{
    // 2 MiB in pieces of 32 KiB are 64 pieces, at 20 ms each well over a second, which leaves time
    // to pause in the middle.
    mirror.set_behaviour({ .piece_bytes = 32 * 1024, .piece_delay = 20ms });
    ProgressLog log(*harness);
    auto running = start_in_background(mirror.url());
    ASSERT_TRUE(log.wait_for("downloading"));

    ASSERT_TRUE(harness->invoke("pause_model_download", { { "modelId", guard_id } }).ok);
    ASSERT_TRUE(log.wait_for("paused"));
    auto paused_at = log.with_status("paused").back()["bytes_downloaded"].get<std::uint64_t>();
    // A second pause while paused changes nothing and says nothing.
    auto second = harness->invoke("pause_model_download", { { "modelId", guard_id } });
    ASSERT_TRUE(second.ok);
    EXPECT_TRUE(second.value.is_null());
    // The size after the quiet time is also the index of the first event after the resume, which
    // is looked up below.
    auto quiet = log.settle(600ms).size();
    EXPECT_EQ(log.payloads().back()["status"], "paused");
    // The reported count and the file agree, so all bytes counted had reached the file by then.
    EXPECT_EQ(std::filesystem::file_size(partial()), paused_at);
    auto states = harness->invoke("get_download_states");
    ASSERT_TRUE(states.ok);
    EXPECT_EQ(states.value[0]["status"], "paused");

    ASSERT_TRUE(harness->invoke("resume_model_download", { { "modelId", guard_id } }).ok);
    // Resume only lets the first call go on; the result still comes from the start that was
    // paused.
    auto reply = running.get();
    ASSERT_TRUE(reply.ok) << reply.error;
    log.settle();

    EXPECT_EQ(log.with_status("paused").size(), 1u);
    EXPECT_EQ(log.payloads()[quiet]["status"], "downloading");
    EXPECT_EQ(log.payloads().back()["status"], "completed");
    EXPECT_EQ(std::filesystem::file_size(final_file()), mirror.size());
    EXPECT_EQ(compute_sha256(final_file()).value(), mirror.sha256());
    // A single request shows that the resume went on with the same response instead of asking for
    // a new range.
    EXPECT_EQ(mirror.server().request_count(), 1u);
}

// Both ways end the start call with an error and leave no file, so the second round begins at
// zero. They differ in what they report: a streaming download announces the cancel, a paused one
// adds no event and keeps its "paused" state.
TEST_F(DownloadsThroughHarness, cancel_while_streaming_and_while_paused)
{
    for (bool while_paused : { false, true }) {
        SCOPED_TRACE(while_paused ? "while paused" : "while streaming");
        mirror.set_behaviour({ .piece_bytes = 32 * 1024, .piece_delay = 20ms });
        ProgressLog log(*harness);
        auto running = start_in_background(mirror.url());
        ASSERT_TRUE(log.wait_for("downloading"));
        if (while_paused) {
            ASSERT_TRUE(harness->invoke("pause_model_download", { { "modelId", guard_id } }).ok);
            ASSERT_TRUE(log.wait_for("paused"));
        }
        // Kept as a number, since the list itself grows; the paused case compares it after the
        // cancel to show that no event was added.
        auto before = log.settle(50ms).size();
        if (while_paused) {
            ASSERT_EQ(log.payloads().back()["status"], "paused");
        }

        auto cancelled = harness->invoke("cancel_model_download", { { "modelId", guard_id } });
        ASSERT_TRUE(cancelled.ok);
        EXPECT_TRUE(cancelled.value.is_null());
        auto reply = running.get();
        EXPECT_FALSE(reply.ok);
        EXPECT_FALSE(std::filesystem::exists(partial()));
        EXPECT_FALSE(std::filesystem::exists(final_file()));
        auto const& events = log.settle();
        auto states = harness->invoke("get_download_states").value;
        if (while_paused) {
            EXPECT_EQ(reply.error, "Download cancelled while paused.");
            EXPECT_EQ(events.size(), before);
            EXPECT_EQ(states[0]["status"], "paused");
        } else {
            EXPECT_EQ(reply.error, "Download cancelled by user.");
            EXPECT_EQ(log.with_status("cancelled").size(), 1u);
            EXPECT_EQ(events.back()["status"], "cancelled");
            // The count goes back to 0 because the partial file is gone, however much had arrived.
            EXPECT_EQ(events.back()["bytes_downloaded"], 0);
            EXPECT_EQ(states[0]["status"], "cancelled");
        }
    }
}

TEST_F(DownloadsThroughHarness, a_wrong_file_is_quarantined_and_the_next_start_begins_at_zero)
{
    // Same size but another seed, so the length looks right and only the digest can tell the files
    // apart.
    FakeMirror wrong(mirror.size(), 12);
    ProgressLog log(*harness);
    auto reply = start(wrong.url());
    ASSERT_FALSE(reply.ok);
    auto text = "SHA-256 verification FAILED (quarantined partial file): expected " + mirror.sha256() + ", got "
        + wrong.sha256();
    EXPECT_EQ(reply.error, text);
    log.settle();
    EXPECT_EQ(log.payloads().back()["status"], "failed");
    EXPECT_EQ(log.payloads().back()["message"], text);
    EXPECT_FALSE(std::filesystem::exists(partial()));
    EXPECT_FALSE(std::filesystem::exists(final_file()));

    ASSERT_TRUE(start(mirror.url()).ok);
    // No Range header means nothing was left to resume. Wrong bytes kept in the partial file would
    // have spoiled this download too.
    EXPECT_FALSE(mirror.server().last_request().has_header("Range"));
}

TEST_F(DownloadsThroughHarness, without_a_custom_url_the_settings_url_serves_and_an_empty_one_is_refused)
{
    auto settings = harness->invoke("get_settings");
    ASSERT_TRUE(settings.ok) << settings.error;
    // The blanks around the URL must be trimmed somewhere between saving and use, or the download
    // below would fail.
    settings.value["dovoz_4b_download_url"] = " " + mirror.url() + " ";
    auto saved = harness->invoke("save_settings", { { "settings", settings.value } });
    ASSERT_TRUE(saved.ok) << saved.error;

    // An empty customUrl is a URL too, and the settings' URL does not replace it.
    auto empty = harness->invoke("start_model_download", { { "modelId", guard_id }, { "customUrl", "" } });
    EXPECT_EQ(empty.error, "No model download URL configured. Supply a verified HTTPS mirror or release manifest URL.");
    EXPECT_EQ(mirror.server().request_count(), 0u);

    // Only a null customUrl falls back to the settings.
    auto reply = harness->invoke("start_model_download", { { "modelId", guard_id }, { "customUrl", nullptr } });
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(mirror.server().request_count(), 1u);
    EXPECT_EQ(compute_sha256(final_file()).value(), mirror.sha256());
}

TEST_F(DownloadsThroughHarness, command_errors_and_the_readiness_report)
{
    struct Case {
        char const* command;
        Json args;
        std::string error;
    };
    // Ids are compared exactly, so a trailing blank makes an unknown model. Pause and resume need
    // a download that is running in this harness, and none has been started.
    for (auto const& [command, args, error] : std::vector<Case> {
             { "start_model_download", { { "modelId", "vorsel-guard-4b " }, { "customUrl", mirror.url() } },
                 "Unknown model 'vorsel-guard-4b '" },
             { "start_model_download", { { "modelId", guard_id }, { "customUrl", "http://example.com/x.gguf" } },
                 "Model downloads must use HTTPS (only loopback HTTP permitted for local verification)." },
             { "pause_model_download", { { "modelId", guard_id } }, "No active download for 'vorsel-guard-4b'" },
             { "resume_model_download", { { "modelId", guard_id } },
                 "No paused active download control for 'vorsel-guard-4b'; start download to resume .part file" },
         }) {
        auto reply = harness->invoke(command, args);
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.error, error);
    }
    auto states = harness->invoke("get_download_states");
    ASSERT_TRUE(states.ok);
    // The refused commands leave no entry behind, so the list is still empty.
    EXPECT_EQ(states.value, Json::array());

    // Cancel with nothing running removes the partial file, and only inside the downloads folder.
    write_generated_file(partial(), 1, 10);
    // With "../keep" as the id, downloads/../keep.part would resolve to this very file. The cancel
    // still answers ok, but the file has to survive.
    write_generated_file(models() / "keep.part", 1, 10);
    for (auto const& id : { guard_id, std::string("../keep") })
        EXPECT_TRUE(harness->invoke("cancel_model_download", { { "modelId", id } }).ok);
    EXPECT_FALSE(std::filesystem::exists(partial()));
    EXPECT_TRUE(std::filesystem::exists(models() / "keep.part"));

    auto readiness = harness->invoke("get_system_readiness");
    ASSERT_TRUE(readiness.ok) << readiness.error;
    std::vector<std::string> keys;
    for (auto const& [key, value] : readiness.value.items())
        keys.push_back(key);
    // Sorted, so the order of the report does not matter; the comparison of the whole list fails
    // when a field is added, renamed or dropped.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys,
        (std::vector<std::string> { "apple_silicon_metal_supported", "arch", "available_disk_bytes", "cpu_brand",
            "meets_minimum_disk", "meets_minimum_ram", "meets_recommended_ram", "model_storage_dir", "os", "os_version",
            "total_ram_bytes", "warnings" }));
    EXPECT_EQ(readiness.value["os"], "linux");
    EXPECT_EQ(readiness.value["model_storage_dir"], models().string());
}

// Writes the real model-hub token account, so CTest runs it under the lock
// that every test writing a real account takes (tests/CMakeLists.txt); it
// runs only inside the wrapper's private Secret Service.
TEST(DownloadsWithHubToken, the_stored_token_is_sent_and_dropped_on_a_redirect_to_another_origin)
{
    DOVOZ_NEED_SECRET_SERVICE();
    // A working secret service is not enough: in a desktop session it could be the developer's
    // own, where this test would overwrite and then delete the stored token.
    if (!secret_service_required())
        GTEST_SKIP() << "writes the real model-hub token account; run through scripts/with_secret_service.sh";

    TempDir home;
    FakeMirror target(256 * 1024, 5);
    FakeMirror first_hop(1);
    // The first hop only redirects, so its own content does not matter. The harness expects the
    // digest of the target, which serves the file.
    first_hop.set_behaviour({ .redirect_to = target.url("/" + guard_file) });
    auto const* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr);
    auto harness = start_harness(home, target, std::string(bus));

    std::string const token = "hf_functional_download_token";
    ASSERT_TRUE(harness->invoke("save_hf_download_token", { { "token", token } }).ok);
    auto reply = harness->invoke("start_model_download", { { "modelId", guard_id }, { "customUrl", first_hop.url() } });
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(first_hop.server().last_request().header("Authorization"), "Bearer " + token);
    // Another port is another origin.
    EXPECT_FALSE(target.server().last_request().has_header("Authorization"));
    // The hub token is deleted through the provider key command under an id of its own. This has
    // to come before the second download, which must find no token.
    ASSERT_TRUE(harness->invoke("delete_provider_api_key", { { "providerId", "huggingface_download_token" } }).ok);

    // Without a stored token no request carries one.
    std::filesystem::remove(home.path() / ".vorsel-dovoz" / "models" / guard_file);
    ASSERT_TRUE(harness->invoke("start_model_download", { { "modelId", guard_id }, { "customUrl", first_hop.url() } }).ok);
    EXPECT_FALSE(first_hop.server().last_request().has_header("Authorization"));
}
