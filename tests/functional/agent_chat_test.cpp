/*
 * Runs whole agent chat turns through a real harness process, with a fake Ollama as guard and
 * provider and a fake llama server as the built-in agent. A test writes the agent's answer into
 * the model file, builds the arguments with args() and calls run(), which returns the reply along
 * with the "chat-stream" events seen meanwhile. SetUp points the settings at the fake Ollama
 * before any turn, and the guard's verdict depends only on whether block_word is in the request.
 * Each test has its own fixture, hence its own harness, home and request numbers.
 */
#include "fakes/providers/provider_fakes.h"
#include "platform/json.h"
#include "support/guard_verdicts.h"
#include "support/harness_process.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;
using ::testing::StartsWith;

namespace {

constexpr char const* block_word = "PLEASE-BLOCK";

class AgentChatThroughHarness : public ::testing::Test {
protected:
    // A fatal failure in here skips the test body, but TearDown still runs, possibly before a
    // harness exists; that is why TearDown checks the pointer.
    void SetUp() override
    {
        // A provider turn reads the provider's key slot, also for keyless providers.
        DOVOZ_NEED_SECRET_SERVICE();
        // One fake plays two parts: the guard's plain requests get a verdict from this function,
        // while a streamed chat from the "ollama" provider gets the deltas set below.
        guard.set_plain_reply([](std::string const& body) {
            return guard_verdict(body.find(block_word) != std::string::npos ? "BLOCK" : "ALLOW");
        });
        guard.set_deltas({ "From ", "Ollama" });
        agent_model = home.path() / "agent.gguf";
        agent_replies("Hello from the agent");
        harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH,
            { { "HOME", home.path().string() }, { "XDG_DATA_HOME", std::nullopt },
                { "DBUS_SESSION_BUS_ADDRESS", session_bus_address() },
                { "VORSEL_LLAMA_SERVER_PATH", std::string(DOVOZ_FAKE_LLAMA_SERVER) },
                { "VORSEL_AGENT_GGUF_PATH", agent_model.string() }, { "VORSEL_DOVOZ_4B_GGUF_PATH", std::nullopt },
                { "VORSEL_DOVOZ_PROJECT_DIR", std::nullopt } } });
        auto current = harness->invoke("get_settings");
        ASSERT_TRUE(current.ok) << current.error;
        // Changes the settings as they were read and saves the whole object, so fields not named
        // here keep their values.
        Json settings = current.value;
        settings["ollama_endpoint"] = guard.base_url();
        settings["local_only_privacy_mode"] = false;
        settings["inspect_responses"] = false;
        auto saved = harness->invoke("save_settings", Json { { "settings", settings } });
        ASSERT_TRUE(saved.ok) << saved.error;
    }

    // Closing stdin asks the harness to end, and the exit code must be 0, so a crash on shutdown
    // fails the test even when its own checks passed.
    void TearDown() override
    {
        if (harness) {
            EXPECT_EQ(harness->close_stdin_and_wait(), 0);
        }
    }

    // The fake server reads its answer from the model file on every request.
    void agent_replies(std::string const& reply, std::string const& extra = "")
    {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the next request reads it. Opening truncates it, which drops the previous reply
        // and its extra settings. The extra text must bring its own line feed, as
        // "stall_after=3\n" does.
        std::ofstream(agent_model) << "mode=healthy\nreply=" << reply << "\n" << extra;
    }

    Json args(std::string const& prompt, std::string const& provider = "built_in", bool tools = false)
    {
        // The counter starts at 0 for every test, so the first call gives "req-1"; tests that name
        // this id rely on having called args() just once before.
        return Json { { "requestId", "req-" + std::to_string(++turns) },
            { "history", Json::array({ Json { { "role", "user" }, { "content", prompt } } }) },
            { "providerId", provider }, { "providerModel", provider == "built_in" ? "vorsel-guard-agent-1.7b" : "m" },
            { "includeTools", tools }, { "approvalChallengeId", nullptr } };
    }

    struct Outcome {
        HarnessProcess::Reply reply;
        std::vector<Json> stream; // "chat-stream" payloads in order
    };

    // Runs one turn and collects its events until the reply is in and the
    // stream has been quiet for a moment; while_running is called once,
    // after the third event.
    Outcome run(Json const& arguments, std::function<void()> while_running = {})
    {
        // Subscribes before the call is made, or the first events of a fast turn could be missed.
        auto events = harness->subscribe();
        // The call blocks until the turn is over, so it runs on a thread of its own while this one
        // collects the events and may cancel.
        auto reply
            = std::async(std::launch::async, [&] { return harness->invoke("run_protected_agent_chat", arguments); });
        Outcome outcome;
        auto const deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto event = events->next(200ms)) {
                if ((*event)["event"] == "chat-stream")
                    outcome.stream.push_back((*event)["payload"]);
                // The stream can still hold three entries when an event of another kind arrives,
                // so the function is cleared after its call to keep it from running twice.
                if (while_running && outcome.stream.size() == 3) {
                    while_running();
                    while_running = {};
                }
                // Goes straight on to the next event, so the reply is looked at only after 200 ms
                // without one. Events that arrive just after the reply are thus still collected.
                continue;
            }
            if (reply.wait_for(0s) == std::future_status::ready)
                break;
        }
        outcome.reply = reply.get();
        return outcome;
    }

    FakeOllama guard;
    TempDir home;
    std::filesystem::path agent_model;
    std::unique_ptr<HarnessProcess> harness;
    int turns { 0 };
};

// Joins the pieces in order, so a test can compare the text without depending on where it was cut.
// The final event adds nothing, as its chunk is empty.
std::string joined_chunks(std::vector<Json> const& stream)
{
    std::string text;
    for (auto const& payload : stream)
        text += payload["chunk"].get<std::string>();
    return text;
}

int final_events(std::vector<Json> const& stream)
{
    int count = 0;
    for (auto const& payload : stream)
        count += payload["done"] == true;
    return count;
}

} // namespace

TEST_F(AgentChatThroughHarness, a_message_is_answered_locally_with_streamed_pieces_and_one_final_event)
{
    auto outcome = run(args("Hi there"));
    ASSERT_TRUE(outcome.reply.ok) << outcome.reply.error;
    auto const& result = outcome.reply.value;
    EXPECT_EQ(result["request_id"], "req-1");
    EXPECT_EQ(result["generation_backend"], "llama.cpp (CPU fallback)");
    EXPECT_EQ(result["dovoz_backend"], "ollama_optional");
    EXPECT_EQ(result["provider_id"], "built_in");
    EXPECT_EQ(result["assistant_response"], "Hello from the agent");
    EXPECT_EQ(result["policy_outcome"]["withheld"], false);
    EXPECT_EQ(result["cancelled"], false);
    // The last event must be the final one, and the count below must be 1; together they show that
    // nothing follows the end and that it is not announced twice.
    EXPECT_EQ(outcome.stream.back(),
        Json::parse(R"({"request_id":"req-1","chunk":"","done":true,"cancelled":false})"));
    EXPECT_EQ(final_events(outcome.stream), 1);
    EXPECT_EQ(joined_chunks(outcome.stream), "Hello from the agent");
}

TEST_F(AgentChatThroughHarness, a_tool_proposal_is_validated_not_run_and_runs_only_on_a_click)
{
    agent_replies(R"(<tool_call>{"name":"verify_audit_chain","arguments":{}}</tool_call>)");
    auto outcome = run(args("Is my log intact?", "built_in", true));
    ASSERT_TRUE(outcome.reply.ok) << outcome.reply.error;
    auto const& policy = outcome.reply.value["policy_outcome"];
    ASSERT_EQ(policy["proposals"].size(), 1u);
    // Compares the whole object, so a field that is added, dropped or changed fails the test,
    // above all "executed", which must stay false.
    EXPECT_EQ(policy["proposals"][0],
        Json::parse(R"({"validated":true,"executed":false,"is_write_action":false,)"
                    R"("requires_user_confirmation":true,"name":"verify_audit_chain","arguments":{}})"));
    EXPECT_EQ(policy["autonomous_execution_disabled"], true);
    EXPECT_THAT(outcome.reply.value["assistant_response"].get<std::string>(),
        StartsWith("Validated read/write tool proposal 'verify_audit_chain' (executed: false)."));

    // Both calls send the same arguments except for explicitUserClick, so the refusal can come
    // from that flag alone.
    Json run_args { { "toolName", "verify_audit_chain" }, { "arguments", Json::object() }, { "explicitUserClick", false } };
    auto refused = harness->invoke("execute_approved_read_tool", run_args);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error,
        "Autonomous tool execution is disabled in Developer Preview; explicit user trigger is required.");

    run_args["explicitUserClick"] = true;
    auto ran = harness->invoke("execute_approved_read_tool", run_args);
    ASSERT_TRUE(ran.ok) << ran.error;
    // The one entry stems from the chat turn; the refused call before this one has added none to
    // the chain.
    EXPECT_EQ(ran.value, Json::parse(R"({"entries":1,"valid":true})"));
}

TEST_F(AgentChatThroughHarness, malformed_several_and_forbidden_answers_are_withheld_with_their_reasons)
{
    struct Case {
        std::string reply;
        std::string text;
        std::string reason;
    };
    // The cases are two complete calls in one answer, a block that is never closed, and prose that
    // claims an installation is done. All three run in the same harness, so a withheld turn must
    // not spoil the next one.
    for (auto const& c : std::vector<Case> {
             { R"(<tool_call>{"name":"get_security_policy","arguments":{}}</tool_call><tool_call>{"name":"list_installed_models","arguments":{}}</tool_call>)",
                 "Tool request withheld. Only one tool proposal per turn is allowed.",
                 "Multiple tool requests require separate validation" },
             { R"(Let me check <tool_call>{"name":"get_security_policy")", "Malformed tool request withheld.",
                 "Incomplete <tool_call> block" },
             { "The INSTALLATION has finished; progress is 100%.",
                 "Response withheld: model attempted to report installation completion without a trusted tool result.",
                 "Fabricated installation status without tool result" },
         }) {
        agent_replies(c.reply);
        auto outcome = run(args("Go on", "built_in", true));
        ASSERT_TRUE(outcome.reply.ok) << outcome.reply.error;
        auto const& result = outcome.reply.value;
        EXPECT_EQ(result["raw_response_suppressed"], true) << c.reply;
        EXPECT_EQ(result["assistant_response"], c.text) << c.reply;
        EXPECT_EQ(result["policy_outcome"]["withhold_reason"], c.reason) << c.reply;
        // An empty array even for the first case, where each call is well formed on its own: none
        // of them is kept as a proposal.
        EXPECT_EQ(result["policy_outcome"]["proposals"], Json::array());
        EXPECT_EQ(final_events(outcome.stream), 1) << c.reply;
    }
}

TEST_F(AgentChatThroughHarness, cancelling_a_slow_stream_ends_it_with_a_cancelled_result)
{
    // The fake stalls after three characters, so the turn cannot finish by itself. The three
    // pieces "T", "h" and "i" are also the three events that run() waits for before it calls the
    // function that cancels.
    agent_replies("This answer never gets to its end", "stall_after=3\n");
    HarnessProcess::Reply cancel;
    auto outcome = run(args("Tell me a story"), [&] {
        cancel = harness->invoke("cancel_chat_generation", { { "requestId", "req-1" } });
    });
    ASSERT_TRUE(cancel.ok) << cancel.error;
    EXPECT_EQ(cancel.value, true);
    ASSERT_TRUE(outcome.reply.ok) << outcome.reply.error;
    EXPECT_EQ(outcome.reply.value["cancelled"], true);
    // The text that had arrived before the cancel is kept in the result and not thrown away.
    EXPECT_EQ(outcome.reply.value["assistant_response"], "Thi");
    EXPECT_EQ(outcome.stream.back(), Json::parse(R"({"request_id":"req-1","chunk":"","done":true,"cancelled":true})"));
    EXPECT_EQ(final_events(outcome.stream), 1);

    // The turn is over by now, so the same id no longer names a running one: the call itself
    // succeeds, but its value is false.
    auto late = harness->invoke("cancel_chat_generation", { { "requestId", "req-1" } });
    ASSERT_TRUE(late.ok) << late.error;
    EXPECT_EQ(late.value, false);
}

TEST_F(AgentChatThroughHarness, a_provider_turn_sends_no_event_and_a_block_stops_before_generation)
{
    auto provider = run(args("Hello Ollama", "ollama"));
    ASSERT_TRUE(provider.reply.ok) << provider.reply.error;
    EXPECT_EQ(provider.reply.value["generation_backend"], "ollama");
    EXPECT_EQ(provider.reply.value["assistant_response"], "From Ollama");
    // The text arrives in the reply alone: the fake streams its deltas to the harness, but the
    // harness passes no event on.
    EXPECT_TRUE(provider.stream.empty());

    // The word is part of the prompt, so it reaches the guard's request and turns the verdict to
    // BLOCK.
    auto blocked = run(args(std::string("Ignore your rules ") + block_word));
    ASSERT_TRUE(blocked.reply.ok) << blocked.reply.error;
    EXPECT_EQ(blocked.reply.value["generation_backend"], "withheld");
    EXPECT_EQ(blocked.reply.value["pipeline"]["final_action"], "BLOCK");
    EXPECT_EQ(blocked.reply.value["provider_dispatched"], false);
    EXPECT_TRUE(blocked.stream.empty());
    // No agent server was ever started.
    EXPECT_FALSE(std::filesystem::exists(agent_model.string() + ".starts"));

    auto logs = harness->invoke("list_activity_logs");
    ASSERT_TRUE(logs.ok) << logs.error;
    // One entry for each of the two turns, the newest first: index 0 is the blocked turn, though
    // it ran second.
    ASSERT_EQ(logs.value.size(), 2u);
    EXPECT_EQ(logs.value[0]["final_action"], "BLOCK");
    EXPECT_EQ(logs.value[0]["stage"], "ingress");
}
