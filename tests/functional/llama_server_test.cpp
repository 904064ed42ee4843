// The real llama.cpp server, built by scripts/build_llama_server.sh and named
// by DOVOZ_REAL_LLAMA_SERVER, started through the engine manager on a tiny
// model that the test writes itself.

#include "engine/engine_manager.h"
#include "engine/llama_slot.h"
#include "engine/local_agent_chat.h"
#include "platform/events.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/unicode_text.h"
#include "support/loopback_get.h"
#include "support/process_probe.h"
#include "support/real_llama_server.h"
#include "support/required_peers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>

using namespace dovoz;
using dovoz::testing::real_llama_server;
using dovoz::testing::write_tiny_model;

namespace {

// Skips without a built server (fails under DOVOZ_REQUIRE_PEERS=1); each
// test gets its own home folder.
class RealLlamaServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        binary = real_llama_server();
        if (!binary)
            DOVOZ_MISSING_PEER("DOVOZ_REAL_LLAMA_SERVER names no built llama-server (scripts/build_llama_server.sh)");
        env.set("HOME", home.path().string());
        // The server inherits this. Its threads then sleep at their barriers
        // instead of spinning: beside a whole test suite on the same cores,
        // spinning threads wait on each other and a turn of a tiny model
        // outlasts its time-out.
        env.set("OMP_WAIT_POLICY", "PASSIVE");
    }

    // A local agent turn on a tiny model with room for the system prompt and
    // the tool block (one token per byte), found through the environment as
    // the application finds the agent model.
    LocalAgentChatRequest agent_turn(std::string request_id, std::string prompt, bool include_tools)
    {
        env.unset("VORSEL_DOVOZ_PROJECT_DIR");
        auto model = home.path() / "agent.gguf";
        write_tiny_model(model, 8192);
        env.set("VORSEL_AGENT_GGUF_PATH", model.string());
        LocalAgentChatRequest request;
        request.configured_server_path = std::string(binary);
        request.request_id = std::move(request_id);
        request.history = { { "user", std::move(prompt) } };
        request.trusted_runtime_context = "active_security_model=vorsel-guard-4b";
        request.trusted_context.ingress_policy_decision = "ALLOW";
        request.trusted_context.dovoz_available = true;
        request.trusted_context.local_runtime = true;
        request.ctx_size = 8192;
        request.include_tools = include_tools;
        return request;
    }

    char const* binary { nullptr };
    dovoz::testing::TempDir home;
    dovoz::testing::ScopedEnv env;
};

} // namespace

TEST_F(RealLlamaServer, starts_through_the_engine_manager_and_streams_a_completion)
{
    auto model = home.path() / "tiny.gguf";
    write_tiny_model(model, 512);
    if (::testing::Test::HasFatalFailure())
        return;

    auto http = dovoz::testing::make_loopback_get();
    EngineManager engine;
    LlamaSlotRequest request {
        .configured_server_path = std::string(binary),
        .slot_id = "agent",
        .model_name = "vorsel-guard-agent-1.7b",
        .model_path = model,
        .ctx_size = 512,
        .prefer_metal = true,
        .project_dir = std::nullopt,
    };
    auto info = ensure_llama_slot(engine, http.get, request);
    ASSERT_TRUE(info.is_ok()) << info.error_text();
    EXPECT_EQ(info.value().backend, "llama.cpp (CPU fallback)");
    EXPECT_EQ(info.value().ctx_size, 512u);

    httplib::Client client("127.0.0.1", info.value().port);
    client.set_read_timeout(std::chrono::seconds(120));
    auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(parse_json_strict(health->body).value()["status"], "ok");

    // The same server is reused: one health request, no new process.
    auto again = ensure_llama_slot(engine, http.get, request);
    ASSERT_TRUE(again.is_ok());
    EXPECT_EQ(again.value().pid, info.value().pid);

    Json body = { { "prompt", "hello" }, { "n_predict", 6 }, { "stream", true }, { "seed", 42 } };
    auto response = client.Post("/completion", to_compact_json(body), "application/json");
    ASSERT_TRUE(response) << httplib::to_string(response.error());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->get_header_value("Content-Type").rfind("text/event-stream", 0), 0u);
    auto const& stream = response->body;

    int tokens = 0;
    std::string text;
    bool stopped = false;
    std::size_t start = 0;
    while ((start = stream.find("data: ", start)) != std::string::npos) {
        auto end = stream.find("\n", start);
        auto event = parse_json_strict(stream.substr(start + 6, end - start - 6));
        ASSERT_TRUE(event.is_ok()) << event.error_text();
        if (event.value()["stop"] == true) {
            stopped = true;
            EXPECT_EQ(event.value()["stop_type"], "limit");
            EXPECT_EQ(event.value()["content"], "");
        } else {
            ++tokens;
            text += event.value()["content"].get<std::string>();
        }
        start = end;
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(tokens, 6);
    EXPECT_FALSE(text.empty());

    auto pid = static_cast<pid_t>(*info.value().pid);
    engine.unload_all();
    EXPECT_TRUE(dovoz::testing::process_gone(pid));
}

TEST_F(RealLlamaServer, answers_a_local_agent_turn_with_streamed_pieces_and_one_final_event)
{
    auto request = agent_turn("real-1", "What can you do?", true);
    if (::testing::Test::HasFatalFailure())
        return;
    EngineManager engine;
    auto client = HttpClient::create({ "VorselDovozDesktop/test", ProxySettings {} }).release_value();
    RecordingEventSink events;

    auto result = run_local_agent_chat(&events, engine, *client, request);
    ASSERT_TRUE(result.is_ok()) << result.error_text();
    EXPECT_EQ(result.value().backend, "llama.cpp (CPU fallback)");
    EXPECT_FALSE(result.value().cancelled);

    std::string streamed;
    int finals = 0;
    for (auto const& event : events.events_named("chat-stream")) {
        EXPECT_EQ(event.payload["request_id"], "real-1");
        if (event.payload["done"] == true)
            ++finals;
        else
            streamed += event.payload["chunk"].get<std::string>();
    }
    EXPECT_EQ(finals, 1);
    EXPECT_FALSE(streamed.empty());
    // The answer of random weights is plain text; the check only trims it.
    EXPECT_FALSE(result.value().outcome.withheld);
    EXPECT_EQ(result.value().outcome.text, std::string(trim_unicode_white_space(streamed)));
    engine.unload_all();
}

namespace {

// Records every event and, at the third streamed piece, asks the engine to
// cancel the generation, as the window's stop button would.
class CancelAtThirdPiece final : public EventSink {
public:
    CancelAtThirdPiece(EngineManager& engine, std::string request_id)
        : m_engine(engine)
        , m_request_id(std::move(request_id))
    {
    }

    void emit(std::string const& event, OrderedJson const& payload) override
    {
        recorded.emit(event, payload);
        if (event == "chat-stream" && payload["done"] == false && ++m_pieces == 3)
            cancel_answered = m_engine.request_cancellation(m_request_id);
    }

    RecordingEventSink recorded;
    bool cancel_answered { false };

private:
    EngineManager& m_engine;
    std::string m_request_id;
    int m_pieces { 0 };
};

} // namespace

TEST_F(RealLlamaServer, a_local_agent_turn_cancelled_in_the_middle_ends_with_what_had_arrived)
{
    auto request = agent_turn("real-cancel", "Tell me a long story.", false);
    if (::testing::Test::HasFatalFailure())
        return;
    EngineManager engine;
    auto client = HttpClient::create({ "VorselDovozDesktop/test", ProxySettings {} }).release_value();
    CancelAtThirdPiece events(engine, "real-cancel");

    auto result = run_local_agent_chat(&events, engine, *client, request);
    ASSERT_TRUE(result.is_ok()) << result.error_text();
    EXPECT_TRUE(events.cancel_answered);
    EXPECT_TRUE(result.value().cancelled);

    std::string streamed;
    int pieces = 0;
    int finals = 0;
    for (auto const& event : events.recorded.events_named("chat-stream")) {
        if (event.payload["done"] == true) {
            ++finals;
            EXPECT_EQ(event.payload["cancelled"], true);
        } else {
            ++pieces;
            streamed += event.payload["chunk"].get<std::string>();
        }
    }
    EXPECT_EQ(finals, 1);
    // The flag is read per chunk read from the socket, which may carry a few
    // pieces at once; the server was asked for 256.
    EXPECT_GE(pieces, 3);
    EXPECT_LT(pieces, 64);
    EXPECT_EQ(result.value().outcome.text, std::string(trim_unicode_white_space(streamed)));
    // The flag went with the generation.
    EXPECT_FALSE(engine.request_cancellation("real-cancel"));
    engine.unload_all();
}
