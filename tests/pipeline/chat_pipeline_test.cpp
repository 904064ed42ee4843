/*
 * Runs the whole chat pipeline against fake servers in the same process: a fake Ollama plays the
 * guard model, and two fakes speak the vendor dialects. The guard judges the prompt first, then
 * the provider's answer streams back while progress events go to a recording sink and entries go
 * to the activity log. The tests read the result, the events, the log and the approval registry to
 * see what each run left behind. A separate test checks that results survive being written as JSON
 * and read back.
 */
#include "pipeline/chat_pipeline.h"

#include "app/app_state.h"
#include "app/chat_commands.h"
#include "fakes/providers/memory_vault.h"
#include "fakes/providers/provider_fakes.h"
#include "pipeline/approval_registry.h"
#include "platform/events.h"
#include "platform/http_client.h"
#include "providers/provider_endpoints_test_seam.h"
#include "store/local_store.h"
#include "support/guard_verdicts.h"
#include "support/record_round_trip.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

// Stored for both vendors and easy to recognise, so a test can search an error message for it.
constexpr char const* key = "sk-vendor-7e21c4a9b3d05f68";

// The vendor dialects need a key, so they run in-process against a memory
// vault rather than the shared Secret Service.
class ChatPipelineVendors : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These addresses are global to the process. TearDown has to clear them, or later tests
        // would call fakes that no longer run.
        ASSERT_TRUE(test_seam::set_vendor_base_urls_for_testing(
            { { "anthropic", anthropic.base_url() }, { "gemini", gemini.base_url() } })
                .is_ok());
        guard.set_plain_reply([](std::string const&) { return guard_verdict("ALLOW"); });
        auto client = HttpClient::create({ "VorselDovozDesktop/test", ProxySettings {} });
        ASSERT_TRUE(client.is_ok());
        auto store = LocalStore::open(data.path());
        ASSERT_TRUE(store.is_ok()) << store.error().message;
        state.http_client = client.release_value();
        state.store = store.release_value();
        state.keychain_vault = vault;
        state.approvals = std::make_shared<ApprovalRegistry>();
        auto settings = state.store->get_settings();
        settings.ollama_endpoint = guard.base_url();
        // The vendors are cloud destinations, which local-only mode refuses.
        settings.local_only_privacy_mode = false;
        ASSERT_TRUE(state.store->save_settings(settings).is_ok());
        for (auto const* id : { "anthropic", "gemini" })
            ASSERT_TRUE(vault->set_secret(id, key).is_ok());
    }
    void TearDown() override { test_seam::clear_vendor_base_urls_for_testing(); }

    // Members are destroyed in reverse order, so state lets go of its client and store before the
    // temporary directory and the fake servers go away.
    FakeOllama guard;
    FakeAnthropic anthropic;
    FakeGemini gemini;
    TempDir data;
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    AppState state;
    RecordingEventSink events;
};

// Keeps the order of the events, so a test can compare the whole sequence at once.
std::vector<std::pair<std::uint64_t, bool>> progress_of(RecordingEventSink const& events)
{
    std::vector<std::pair<std::uint64_t, bool>> seen;
    for (auto const& event : events.events_named("chat-stream-progress"))
        seen.emplace_back(event.payload["chars_received"].get<std::uint64_t>(), event.payload["done"].get<bool>());
    return seen;
}

} // namespace

TEST_F(ChatPipelineVendors, each_vendor_dialect_streams_back_and_progress_counts_bytes)
{
    struct Case {
        char const* provider;
        FakeProvider* fake;
    };
    for (auto const& c : std::vector<Case> { { "anthropic", &anthropic }, { "gemini", &gemini } }) {
        // The sink is shared by both rounds; without this the second vendor would be compared with
        // the events of the first as well.
        events.clear();
        c.fake->set_deltas({ "abc", "\xC3\xA9", "defg" });
        auto result = run_chat_pipeline(state, events, { "Say hi", c.provider, "test-model", std::nullopt });
        ASSERT_TRUE(result.is_ok()) << c.provider << ": " << result.error().message;
        EXPECT_TRUE(result.value().provider_dispatched);
        // The literal is split because d, e and f are hexadecimal digits and would be read as part
        // of the \xA9 escape.
        EXPECT_EQ(result.value().assistant_response, "abc\xC3\xA9" "defg") << c.provider;
        EXPECT_EQ(progress_of(events),
            (std::vector<std::pair<std::uint64_t, bool>> { { 3, false }, { 5, false }, { 9, false }, { 9, true } }))
            << c.provider;
        EXPECT_EQ(c.fake->request_count(), 1u);
    }
}

TEST_F(ChatPipelineVendors, a_provider_failure_keeps_the_ingress_entry_and_never_shows_the_key)
{
    // The fake vendor echoes the key in its error body, so passing that body on unchanged would
    // show it to the user.
    anthropic.set_behaviour({ .status = 401, .error_body = std::string("bad key ") + key });
    auto result = run_chat_pipeline(state, events, { "Say hi", "anthropic", "test-model", std::nullopt });
    ASSERT_FALSE(result.is_ok());
    EXPECT_EQ(result.error().message.find(key), std::string::npos) << result.error().message;
    auto logs = state.store->list_activity();
    // Only the entry for the prompt is there: the guard's decision was logged even though no
    // answer came back.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].stage, "ingress");
    EXPECT_EQ(logs[0].final_action, "ALLOW");
    // A failed call still sends the closing event, with zero bytes, so a listener learns that the
    // stream is over.
    EXPECT_EQ(progress_of(events), (std::vector<std::pair<std::uint64_t, bool>> { { 0, true } }));
}

TEST_F(ChatPipelineVendors, a_challenge_sent_with_a_prompt_the_guard_allows_is_ignored_and_kept)
{
    auto held = state.approvals->register_challenge("held prompt", "held prompt", {}, {}, "why");
    auto result = run_chat_pipeline(state, events, { "Say hi", "gemini", "test-model", held.challenge_id });
    ASSERT_TRUE(result.is_ok()) << result.error().message;
    EXPECT_EQ(result.value().pipeline.final_action, "ALLOW");
    // Approving succeeds only if the challenge is still in the registry, which shows that the run
    // did not consume it.
    ASSERT_TRUE(approve_pending_action(*state.approvals, held.challenge_id).is_ok());
}

TEST(ChatPipelineResultJson, a_result_reads_back_as_it_was_written)
{
    SecurityPipelineReport report;
    report.security_model = "vorsel-guard-4b";
    report.is_default_dovoz = true;
    report.final_action = "REDACT";
    // Parsed from guard output and not filled in by hand, so the round trip carries a verdict as
    // the parser makes it.
    report.dovoz_verdict = parse_dovoz_output(guard_verdict("REDACT")).release_value();
    report.pii_spans = { { "email", "sha256_0123456789ab", 3, 10 } };
    report.outbound_text = "My [EMAIL_REDACTED]";
    report.dovoz_latency_ms = 17;

    ChatPipelineResult full;
    full.pipeline = report;
    full.provider_dispatched = true;
    full.provider_id = "gemini";
    full.provider_model = "gemini-2.5-flash";
    full.raw_response_suppressed = false;
    full.assistant_response = "Answer.";
    full.response_inspection = report;

    // The default-built result covers the other side of the round trip, where the fields filled
    // above are left unset.
    for (auto const& result : { full, ChatPipelineResult {} }) {
        dovoz::testing::expect_round_trip(result);
    }
}
