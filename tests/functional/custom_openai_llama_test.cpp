// The OpenAI-compatible provider ("custom_openai") through the harness against
// the real llama.cpp server on the tiny test model, which speaks the dialect
// on /v1/models and streamed /v1/chat/completions. The guard is the Ollama
// fake, steered per test.

#include "fakes/providers/provider_fakes.h"
#include "platform/json.h"
#include "support/guard_verdicts.h"
#include "support/harness_process.h"
#include "support/real_llama_server.h"
#include "support/required_peers.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;

namespace {

class CustomOpenAiAgainstLlamaServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        binary = real_llama_server();
        if (!binary)
            DOVOZ_MISSING_PEER("DOVOZ_REAL_LLAMA_SERVER names no built llama-server (scripts/build_llama_server.sh)");
        // Dispatch reads the provider's key slot, also for keyless providers.
        DOVOZ_NEED_SECRET_SERVICE();
        guard.set_plain_reply([this](std::string const& body) {
            bool inspection = body.find("mcp_tool_risk") != std::string::npos;
            return guard_verdict(inspection ? inspection_verdict.load() : "ALLOW");
        });
        harness = HarnessProcess::start({ DOVOZ_HARNESS_PATH,
            { { "HOME", home.path().string() }, { "XDG_DATA_HOME", std::nullopt },
                { "DBUS_SESSION_BUS_ADDRESS", session_bus_address() } } });
    }

    // Serves a tiny model of this context with these arguments; seeded, so
    // an answer is the same for the same prompt.
    void serve(std::uint32_t context, std::vector<std::string> arguments)
    {
        auto model = home.path() / "tiny.gguf";
        write_tiny_model(model, context);
        if (HasFatalFailure())
            return;
        arguments.insert(arguments.end(),
            { "--alias", "tiny-chat", "-c", std::to_string(context), "-ngl", "0", "--parallel", "1", "-s", "42" });
        auto started = LlamaServerProcess::start(binary, model, arguments, home.path() / "llama-server.log");
        if (started.is_error())
            DOVOZ_MISSING_PEER("llama-server cannot start: " + started.error_text());
        server = started.release_value();

        auto settings = harness->invoke("get_settings").value;
        settings["ollama_endpoint"] = guard.base_url();
        settings["custom_openai_base_url"] = server->base_url();
        // A loopback custom endpoint is local: local-only mode lets it through.
        settings["local_only_privacy_mode"] = true;
        settings["inspect_responses"] = true;
        auto saved = harness->invoke("save_settings", Json { { "settings", settings } });
        ASSERT_TRUE(saved.ok) << saved.error;
    }

    HarnessProcess::Reply chat(std::string const& prompt)
    {
        return harness->invoke("run_chat_pipeline",
            Json { { "prompt", prompt }, { "providerId", "custom_openai" }, { "providerModel", "tiny-chat" },
                { "approvalChallengeId", nullptr } });
    }

    // The "chat-stream-progress" payloads up to the done event, and a little
    // longer so that a second done event would show.
    static std::vector<Json> progress(HarnessProcess::EventStream& events)
    {
        std::vector<Json> seen;
        bool done = false;
        while (auto event = events.next(done ? 300ms : 30s)) {
            if ((*event)["event"] != "chat-stream-progress")
                continue;
            seen.push_back((*event)["payload"]);
            done = done || (*event)["payload"]["done"] == true;
        }
        return seen;
    }

    Json activity() { return harness->invoke("list_activity_logs").value; }

    char const* binary { nullptr };
    FakeOllama guard;
    std::atomic<char const*> inspection_verdict { "ALLOW" };
    TempDir home;
    std::unique_ptr<HarnessProcess> harness;
    std::unique_ptr<LlamaServerProcess> server;
};

} // namespace

TEST_F(CustomOpenAiAgainstLlamaServer, discovers_the_model_and_streams_inspected_turns_with_progress)
{
    serve(512, { "-n", "24", "-t", "2" });
    if (IsSkipped() || HasFatalFailure())
        return;

    auto tested = harness->invoke(
        "test_provider_connection", { { "providerId", "custom_openai" }, { "customUrl", nullptr } });
    ASSERT_TRUE(tested.ok) << tested.error;
    EXPECT_EQ(tested.value["ok"], true) << tested.value.dump();
    EXPECT_EQ(tested.value["discovered_models"], Json::array({ "tiny-chat" }));
    EXPECT_EQ(tested.value["message"], "Connected successfully and verified model discovery.");

    struct Case {
        char const* inspection;
        bool suppressed;
    };
    for (auto const& test : { Case { "ALLOW", false }, Case { "BLOCK", true } }) {
        inspection_verdict = test.inspection;
        auto events = harness->subscribe();
        auto reply = chat("What is the capital of France?");
        ASSERT_TRUE(reply.ok) << reply.error;
        auto const& result = reply.value;
        EXPECT_EQ(result["pipeline"]["final_action"], "ALLOW");
        EXPECT_EQ(result["provider_dispatched"], true);
        EXPECT_EQ(result["response_inspection"]["final_action"], test.inspection);
        EXPECT_EQ(result["raw_response_suppressed"], test.suppressed);

        // The answer came in pieces: the counts grow with each, and the one
        // done event gives the whole answer's bytes.
        auto seen = progress(*events);
        ASSERT_GE(seen.size(), 3u) << test.inspection;
        std::uint64_t before = 0;
        for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
            EXPECT_EQ(seen[i]["done"], false);
            EXPECT_GT(seen[i]["chars_received"].get<std::uint64_t>(), before);
            before = seen[i]["chars_received"].get<std::uint64_t>();
        }
        EXPECT_EQ(seen.back(), Json({ { "chars_received", before }, { "done", true } }));
        if (test.suppressed) {
            EXPECT_EQ(result["assistant_response"], nullptr);
        } else {
            ASSERT_TRUE(result["assistant_response"].is_string());
            EXPECT_EQ(result["assistant_response"].get<std::string>().size(), before);
        }

        auto logs = activity();
        ASSERT_GE(logs.size(), 2u);
        EXPECT_EQ(logs[0]["stage"], "response_inspection");
        EXPECT_EQ(logs[0]["final_action"], test.inspection);
        EXPECT_EQ(logs[1]["stage"], "ingress");
        EXPECT_EQ(logs[1]["external_provider"], "custom_openai");
    }
    EXPECT_EQ(harness->invoke("verify_audit_chain").value, true);
}

// A provider stream has no cancel of its own (the engine's cancel flags are
// for local generation); what ends one in the middle is the server going away.
TEST_F(CustomOpenAiAgainstLlamaServer, a_server_gone_in_the_middle_of_the_stream_fails_the_turn_after_one_done_event)
{
    // No token limit: the answer runs until the context is full, long after
    // the first piece has come.
    serve(8192, { "-t", "1" });
    if (IsSkipped() || HasFatalFailure())
        return;

    auto events = harness->subscribe();
    HarnessProcess::Reply reply;
    std::thread turn([&] { reply = chat("Tell me a long story."); });
    std::vector<Json> seen;
    while (auto event = events->next(30s)) {
        if ((*event)["event"] != "chat-stream-progress")
            continue;
        seen.push_back((*event)["payload"]);
        break;
    }
    server->kill();
    turn.join();
    ASSERT_FALSE(seen.empty()) << "no progress before the server went away";
    EXPECT_EQ(seen[0]["done"], false);

    ASSERT_FALSE(reply.ok) << reply.value.dump();
    EXPECT_TRUE(reply.error.starts_with("Stream interrupted: ")) << reply.error;
    auto rest = progress(*events);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back()["done"], true);
    EXPECT_GE(rest.back()["chars_received"], seen[0]["chars_received"]);
    EXPECT_EQ(std::count_if(rest.begin(), rest.end(), [](Json const& p) { return p["done"] == true; }), 1);

    // The prompt was sent on: its ingress entry stays; no answer was inspected.
    auto logs = activity();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["stage"], "ingress");
    EXPECT_EQ(logs[0]["final_action"], "ALLOW");
}
