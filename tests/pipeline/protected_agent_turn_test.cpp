/*
 * Runs whole agent turns through execute_protected_agent_turn and checks the returned result, the
 * activity log and the emitted events. One loopback fake answers both the guard calls and the
 * "ollama" provider calls, and steering words in a text choose the guard's verdict. The fixture
 * builds a fresh store, vault, approval registry and engine for each test under a temporary home
 * folder. Settings live in that store, so a test calls configure before the turn it should affect.
 * The closing AgentChatResultJson tests need no fixture and pin the key order and the round trip
 * of the result's JSON.
 */
#include "pipeline/protected_agent_turn.h"

#include "app/app_state.h"
#include "app/chat_commands.h"
#include "engine/engine_manager.h"
#include "fakes/providers/memory_vault.h"
#include "fakes/providers/provider_fakes.h"
#include "pipeline/approval_registry.h"
#include "platform/events.h"
#include "platform/http_client.h"
#include "store/local_store.h"
#include "support/guard_verdicts.h"
#include "support/loopback_server.h"
#include "support/record_round_trip.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Words in a guarded text that steer the fake guard.
constexpr char const* block_word = "PLEASE-BLOCK";
constexpr char const* approval_word = "NEEDS-APPROVAL";

// Searches the whole request body, so a word works whether it sits in the prompt or in an answer
// sent for inspection. The block word is looked for first and wins when both are present; a body
// with neither word is allowed.
std::string guard_reply(std::string const& request_body)
{
    if (request_body.find(block_word) != std::string::npos)
        return guard_verdict("BLOCK");
    if (request_body.find(approval_word) != std::string::npos)
        return guard_verdict("REQUIRE_APPROVAL");
    return guard_verdict("ALLOW");
}

// Members are destroyed in reverse order of declaration, so state, with its hold on the engine and
// store, goes before the fake server, the environment and the folder they were set up with. Keep
// that order when adding members.
class ProtectedAgentTurn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Code that builds paths from HOME then works inside the temporary folder instead of the
        // home of whoever runs the tests.
        env.set("HOME", home.path().string());
        // Values inherited from the calling shell could otherwise reach the code under test and
        // change its outcome.
        for (char const* name : { "VORSEL_DOVOZ_PROJECT_DIR", "VORSEL_LLAMA_SERVER_PATH", "VORSEL_DOVOZ_4B_GGUF_PATH" })
            env.unset(name);
        // The model file is a short script for the fake llama server, and its reply line is the
        // answer the local agent test expects.
        agent_model = home.path() / "agent.gguf";
        std::ofstream(agent_model) << "mode=healthy\nreply=Local hello\n";
        env.set("VORSEL_AGENT_GGUF_PATH", agent_model.string());

        // The plain reply answers guard calls, while the deltas are the pieces of the provider's
        // answer. The middle delta is an e-mail address, which gives the redaction test something
        // to find.
        guard.set_plain_reply(guard_reply);
        guard.set_deltas({ "Write to ", "ann.lee@mailbox.de", " today" });
        EngineOptions options;
        // The pauses add up to about 5 seconds at most, 100 checks at 50 ms, with time for the
        // health requests themselves on top.
        options.health = HealthWaitPolicy { .max_checks = 100, .pause = 50ms, .request_timeout = 800ms };
        // With both accelerators off the engine reports the same backend on every machine; the
        // local agent test compares that label exactly.
        options.metal_supported = false;
        options.mlx_supported = false;
        state.engine = std::make_shared<EngineManager>(options);
        state.http_client = HttpClient::create({ "VorselDovozDesktop/test", ProxySettings {} }).release_value();
        state.store = LocalStore::open(home.path() / "data").release_value();
        state.keychain_vault = std::make_shared<MemoryVault>();
        state.approvals = std::make_shared<ApprovalRegistry>();
        // The empty change still matters: it saves the fixture's own settings, such as the guard's
        // address. It needs state.store, so it comes after the store is opened.
        configure([](AppSettings&) { });
    }

    // Loads the stored settings and puts four fields back to the fixture's values before applying
    // the change. An override of one of those four therefore lasts only until the next call, while
    // other fields, such as a custom base URL, stay as saved. A failed ASSERT here leaves this
    // function only, not the calling test.
    template<typename Change>
    void configure(Change change)
    {
        auto settings = state.store->get_settings();
        settings.ollama_endpoint = guard.base_url();
        settings.local_only_privacy_mode = false;
        settings.inspect_responses = false;
        settings.custom_llama_server_path = std::string(DOVOZ_FAKE_LLAMA_SERVER);
        // Runs after the resets so that a test can replace them, for instance with an endpoint
        // where nothing listens.
        change(settings);
        ASSERT_TRUE(state.store->save_settings(settings).is_ok());
    }

    // Every turn carries the request id "req-1", so tests tell turns apart by their log entries
    // and results. The challenge is passed only when a held turn is being resumed.
    Result<AgentChatResult> turn(std::vector<AgentChatTurn> history, std::string provider = "ollama",
        std::string model = "llama3", std::optional<std::string> challenge = std::nullopt)
    {
        return execute_protected_agent_turn(&events, state,
            { "req-1", std::move(history), std::move(provider), std::move(model), false, std::move(challenge) });
    }

    Result<AgentChatResult> say(std::string const& prompt, std::string provider = "ollama",
        std::optional<std::string> challenge = std::nullopt)
    {
        return turn({ { "user", prompt } }, std::move(provider), "llama3", std::move(challenge));
    }

    TempDir home;
    ScopedEnv env;
    // Also the stem of the ".request" file in which the fake llama server leaves the prompt it was
    // given.
    std::filesystem::path agent_model;
    FakeOllama guard;
    AppState state;
    RecordingEventSink events;
};

} // namespace

// Each case must fail before the guard is asked. The second one files its only prompt under "User"
// rather than "user" and gets the same error as an empty history.
TEST_F(ProtectedAgentTurn, refusals_before_the_guard_leave_no_trace)
{
    struct Case {
        std::vector<AgentChatTurn> history;
        std::string provider;
        bool local_only;
        std::string error;
    };
    std::string const empty = "Conversation prompt cannot be empty.";
    for (auto const& c : std::vector<Case> {
             { {}, "ollama", false, empty },
             { { { "User", "hi" }, { "assistant", "x" } }, "ollama", false, empty },
             { { { "user", "hi" } }, "openai", true,
                 "Local-only privacy mode is active: cloud provider dispatch is blocked regardless of consent." },
         }) {
        configure([&](AppSettings& s) { s.local_only_privacy_mode = c.local_only; });
        auto result = turn(c.history, c.provider);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error_text(), c.error);
    }
    // Checked once after the loop, so the zero covers all the cases together.
    EXPECT_EQ(guard.request_count(), 0u);
    EXPECT_TRUE(state.store->list_activity().empty());
}

// A guard that can't be reached is not an error of the turn: the call succeeds and carries a BLOCK
// report with the answer withheld. Callers have to read the report, not just the result's state.
TEST_F(ProtectedAgentTurn, an_unreachable_guard_blocks_fail_closed_and_logs_it)
{
    configure([](AppSettings& s) { s.ollama_endpoint = "http://127.0.0.1:" + std::to_string(closed_port()); });
    auto result = say("hello");
    ASSERT_TRUE(result) << result.error_text();
    auto const& value = result.value();
    EXPECT_EQ(value.dovoz_backend, "unavailable");
    EXPECT_EQ(value.generation_backend, "withheld");
    EXPECT_EQ(value.pipeline.final_action, "BLOCK");
    EXPECT_TRUE(value.pipeline.fail_closed);
    EXPECT_FALSE(value.provider_dispatched);
    EXPECT_TRUE(value.raw_response_suppressed);
    EXPECT_EQ(value.latency_ms, 0u);

    auto logs = state.store->list_activity();
    // The blocked turn is still logged, once, at the ingress stage, with a recommendation that
    // sets it apart from a BLOCK the guard itself gave.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].stage, "ingress");
    EXPECT_EQ(logs[0].recommendation, "UNAVAILABLE_FAIL_CLOSED");
    EXPECT_EQ(logs[0].categories, std::vector<std::string> { "policy.fail_closed" });
    EXPECT_TRUE(logs[0].fail_closed);
    EXPECT_EQ(logs[0].latency_ms, 0u);
    // No request file means that the prompt never got as far as the local model.
    EXPECT_FALSE(std::filesystem::exists(agent_model.string() + ".request"));
}

// Follows one challenge through its life: issued, tried too early, approved, tried with other
// text, used, then tried again. The order matters, since each step relies on the state the
// previous one left in the registry.
TEST_F(ProtectedAgentTurn, a_held_turn_goes_on_only_once_and_only_after_approval)
{
    std::string const prompt = std::string("Delete it ") + approval_word;
    auto held = say(prompt);
    ASSERT_TRUE(held) << held.error_text();
    EXPECT_EQ(held.value().generation_backend, "held");
    EXPECT_FALSE(held.value().assistant_response);
    EXPECT_TRUE(held.value().raw_response_suppressed);
    ASSERT_TRUE(held.value().pipeline.pending_challenge_id);
    auto const challenge = *held.value().pipeline.pending_challenge_id;

    auto early = say(prompt, "ollama", challenge);
    ASSERT_TRUE(early.is_error());
    EXPECT_EQ(early.error_text(), "Action awaits explicit user confirmation (never auto-approved).");
    // The one entry belongs to the held turn; the early attempt added none.
    EXPECT_EQ(state.store->list_activity().size(), 1u);

    ASSERT_TRUE(approve_pending_action(*state.approvals, challenge).is_ok());
    // The challenge is tied to the exact prompt. This refusal doesn't use up the approval, as the
    // unchanged prompt goes through right after it.
    auto altered = say(prompt + " and more", "ollama", challenge);
    ASSERT_TRUE(altered.is_error());
    EXPECT_EQ(altered.error_text(), "Payload altered after approval challenge was issued; re-inspection required.");

    auto approved = say(prompt, "ollama", challenge);
    ASSERT_TRUE(approved) << approved.error_text();
    EXPECT_EQ(approved.value().pipeline.final_action, "ALLOW_AFTER_APPROVAL");
    EXPECT_FALSE(approved.value().pipeline.pending_challenge_id);
    EXPECT_TRUE(approved.value().provider_dispatched);
    auto logs = state.store->list_activity();
    // Two entries for four attempts: the held turn and the approved one. The newest comes first,
    // so index 0 is the approved turn.
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].final_action, "ALLOW_AFTER_APPROVAL");

    // Same text and same challenge as the turn that just passed, but that turn consumed the
    // approval.
    auto again = say(prompt, "ollama", challenge);
    ASSERT_TRUE(again.is_error());
    EXPECT_EQ(again.error_text(), "Missing explicit approval challenge; dispatch denied fail-closed.");
}

// The first turn has response inspection off, so the address is cut from the answer without a
// second verdict. The second turn has it on, and the guard's BLOCK removes the answer altogether.
TEST_F(ProtectedAgentTurn, a_provider_answer_is_redacted_or_inspected_and_sends_no_event)
{
    auto redacted = say("Who should I write to?");
    ASSERT_TRUE(redacted) << redacted.error_text();
    EXPECT_EQ(redacted.value().generation_backend, "ollama");
    EXPECT_EQ(redacted.value().dovoz_backend, "ollama_optional");
    ASSERT_TRUE(redacted.value().assistant_response);
    EXPECT_THAT(*redacted.value().assistant_response, Not(HasSubstr("ann.lee@mailbox.de")));
    EXPECT_FALSE(redacted.value().raw_response_suppressed);
    EXPECT_FALSE(redacted.value().response_inspection);
    EXPECT_FALSE(redacted.value().policy_outcome);

    configure([](AppSettings& s) { s.inspect_responses = true; });
    // The word comes in the answer while the prompt has none, so the ingress check allows the turn
    // and only the response inspection blocks it.
    guard.set_deltas({ "Sure: ", block_word });
    auto inspected = say("Tell me");
    ASSERT_TRUE(inspected) << inspected.error_text();
    EXPECT_FALSE(inspected.value().assistant_response);
    EXPECT_TRUE(inspected.value().raw_response_suppressed);
    ASSERT_TRUE(inspected.value().response_inspection);
    EXPECT_EQ(inspected.value().response_inspection->final_action, "BLOCK");
    // The total is the guard's time for the prompt plus its time for the answer; the provider's
    // own time is not part of it.
    EXPECT_EQ(inspected.value().latency_ms,
        inspected.value().pipeline.dovoz_latency_ms + inspected.value().response_inspection->dovoz_latency_ms);

    // One entry per turn: the blocked answer did not add one of its own.
    EXPECT_EQ(state.store->list_activity().size(), 2u);
    EXPECT_TRUE(events.events().empty());
}

TEST_F(ProtectedAgentTurn, a_failing_provider_keeps_the_ingress_entry)
{
    // A second server plays the provider, so the guard stays healthy and only the dispatch after
    // its ALLOW fails.
    FakeOpenAi custom { "/custom/v1" };
    custom.set_behaviour({ .status = 401, .error_body = "unauthorized" });
    configure([&](AppSettings& s) { s.custom_openai_base_url = custom.base_url(); });
    auto failed = say("hello", "custom_openai");
    ASSERT_TRUE(failed.is_error());
    EXPECT_THAT(failed.error_text(), HasSubstr("401"));
    auto logs = state.store->list_activity();
    // The entry is written before the provider is called, so the verdict stays on record although
    // the turn ends in an error.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].final_action, "ALLOW");
}

// The model id decides the route: although the provider is named "openai", the local agent answers
// and the result names "built_in". Each of the two addresses sits in a different user message,
// which shows which message gets the redacted text.
TEST_F(ProtectedAgentTurn, the_agent_model_answers_locally_with_the_outbound_text)
{
    auto result = turn({ { "user", "my mail is old.lee@mailbox.de" }, { "assistant", "noted" },
                           { "user", "now write to ann.lee@mailbox.de" } },
        "openai", "vorsel-guard-agent-1.7b");
    ASSERT_TRUE(result) << result.error_text();
    auto const& value = result.value();
    EXPECT_EQ(value.provider_id, "built_in");
    EXPECT_EQ(value.provider_model, "vorsel-guard-agent-1.7b");
    EXPECT_EQ(value.generation_backend, "llama.cpp (CPU fallback)");
    EXPECT_EQ(value.assistant_response, "Local hello");
    ASSERT_TRUE(value.policy_outcome);
    EXPECT_FALSE(value.policy_outcome->withheld);
    // A lower bound rather than an equality, because the local answer's own time may come on top
    // of the guard's.
    EXPECT_GE(value.latency_ms, value.pipeline.dovoz_latency_ms);

    // The guard saw the provider as named; the log keeps it too.
    EXPECT_THAT(guard.last_request().body, HasSubstr("openai:vorsel-guard-agent-1.7b"));
    auto logs = state.store->list_activity();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].external_provider, "openai");

    // Only the newest user message is replaced by the outbound text.
    auto prompt = Json::parse(read_text(agent_model.string() + ".request"))["prompt"].get<std::string>();
    EXPECT_THAT(prompt, HasSubstr("old.lee@mailbox.de"));
    EXPECT_THAT(prompt, Not(HasSubstr("ann.lee@mailbox.de")));
    EXPECT_THAT(prompt, HasSubstr("[TRUSTED RUNTIME CONTEXT]\nactive_security_model=vorsel-guard-4b, "
                                  "dovoz_backend=ollama_optional, local_only_privacy=false, "
                                  "autonomous_tool_execution=false\n"));
    EXPECT_EQ(events.events_named("chat-stream").back().payload["done"], true);
}

// Compares the whole key list, so an added, missing or moved key fails the test. Absent parts are
// written as null, not left out.
TEST(AgentChatResultJson, keys_come_in_their_fixed_order_with_nulls_for_absent_parts)
{
    AgentChatResult result;
    result.request_id = "r";
    auto json = to_json(result);
    std::vector<std::string> keys;
    for (auto const& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "request_id", "dovoz_backend", "generation_backend", "pipeline",
            "provider_dispatched", "provider_id", "provider_model", "raw_response_suppressed", "assistant_response",
            "policy_outcome", "response_inspection", "latency_ms", "cancelled" }));
    EXPECT_TRUE(json["assistant_response"].is_null());
    EXPECT_TRUE(json["policy_outcome"].is_null());
    EXPECT_TRUE(json["response_inspection"].is_null());
}

TEST(AgentChatResultJson, a_result_reads_back_as_it_was_written)
{
    SecurityPipelineReport report;
    report.security_model = "vorsel-guard-4b";
    report.is_default_dovoz = true;
    report.final_action = "ALLOW";
    report.dovoz_verdict = parse_dovoz_output(guard_verdict("ALLOW")).release_value();
    report.outbound_text = "Hello";
    report.dovoz_latency_ms = 5;

    AgentPolicyOutcome outcome;
    outcome.text = "Run it?";
    // The values are positional, so they must follow the declared field order of the proposal. The
    // lone false among the flags would expose a swap with a neighbour.
    outcome.proposals = { { true, false, true, true, "download_model", Json { { "model", "m" } } } };
    outcome.withheld = true;
    outcome.withhold_reason = "why";
    outcome.autonomous_execution_disabled = false;

    AgentChatResult full;
    full.request_id = "req-1";
    full.dovoz_backend = "ollama_optional";
    full.generation_backend = "llama.cpp";
    full.pipeline = report;
    full.provider_dispatched = true;
    full.provider_id = "built_in";
    full.provider_model = "vorsel-guard-agent-1.7b";
    full.raw_response_suppressed = false;
    full.assistant_response = "Hi";
    full.policy_outcome = outcome;
    full.response_inspection = report;
    full.latency_ms = 99;
    full.cancelled = true;

    // The first result fills the optional parts and the second leaves them empty, so both the
    // value and the null form are read back.
    for (auto const& result : { full, AgentChatResult {} }) {
        dovoz::testing::expect_round_trip(result);
    }
}
