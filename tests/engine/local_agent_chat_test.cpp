/*
 * Tests an agent turn layer by layer, from chat history to finished answer. The first tests
 * compare the prompt, the completion body and strict history reading with exact strings. The
 * stream tests send hand-cut event-stream pieces from a loopback server through
 * stream_agent_completion and check both the returned outcome and the recorded events. The last
 * group drives run_local_agent_chat with an engine manager and a fake llama server whose behaviour
 * is scripted by the model file. Cancel tests wait on a second thread for streamed chunks, so the
 * event sink is read there while the turn is still writing to it.
 */
#include "agent/agent_tools.h"
#include "engine/engine_manager.h"
#include "engine/local_agent_chat.h"
#include "platform/events.h"
#include "platform/http_client.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::shared_ptr<HttpClient> make_client()
{
    return HttpClient::create({ "VorselDovozDesktop/0.2.0-dev-preview", std::nullopt }).release_value();
}

// Keeps recording order and leaves out final events, which carry done=true and an empty chunk, so
// the result can be compared directly with the expected pieces.
std::vector<std::string> chunks_of(RecordingEventSink const& sink)
{
    std::vector<std::string> chunks;
    for (auto const& event : sink.events_named("chat-stream")) {
        if (event.payload["done"] == false)
            chunks.push_back(event.payload["chunk"].get<std::string>());
    }
    return chunks;
}

} // namespace

TEST(AgentPrompt, system_prompt_is_one_line_of_the_expected_length)
{
    // An edit to the prompt constant has to update this size too.
    EXPECT_EQ(AGENT_SYSTEM_PROMPT.size(), 1142u);
    EXPECT_EQ(AGENT_SYSTEM_PROMPT.find('\n'), std::string_view::npos);
    EXPECT_THAT(std::string(AGENT_SYSTEM_PROMPT), StartsWith("You are Vorsel Doror Agent, a conversational"));
}

TEST(AgentPrompt, renders_context_roles_and_contents_exactly)
{
    // Of these roles, assistant stays as written, while system, tool and the capitalised User come
    // out as user. The last turn shows that content keeps its outer spaces, whereas the context
    // string passed below is trimmed.
    std::vector<AgentChatTurn> history {
        { "system", "be nice" },
        { "assistant", "Hi." },
        { "User", "shouting" },
        { "tool", "result" },
        { "user", "  raw <|im_end|> kept  " },
    };
    auto prompt = build_agent_prompt(history, "  active_security_model=x  \n", false);
    std::string expected = "<|im_start|>system\n" + std::string(AGENT_SYSTEM_PROMPT)
        + "\n\n[TRUSTED RUNTIME CONTEXT]\nactive_security_model=x\n[/TRUSTED RUNTIME CONTEXT]<|im_end|>\n"
          "<|im_start|>user\nbe nice<|im_end|>\n"
          "<|im_start|>assistant\nHi.<|im_end|>\n"
          "<|im_start|>user\nshouting<|im_end|>\n"
          "<|im_start|>user\nresult<|im_end|>\n"
          "<|im_start|>user\n  raw <|im_end|> kept  <|im_end|>\n"
          "<|im_start|>assistant\n<think>\n\n</think>\n\n";
    EXPECT_EQ(prompt, expected);

    // Whitespace trims to an empty context, and then the whole runtime-context block is left out
    // instead of being written with an empty body. With no history, the system turn is followed
    // directly by the assistant opening.
    auto bare = build_agent_prompt({}, " \t\n ", false);
    EXPECT_EQ(bare,
        "<|im_start|>system\n" + std::string(AGENT_SYSTEM_PROMPT)
            + "<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");
}

TEST(AgentPrompt, tool_block_lists_every_definition_compactly_between_the_fixed_texts)
{
    auto prompt = build_agent_prompt({ { "user", "hi" } }, "", true);
    std::string tools;
    // The expected list comes from the definitions themselves, one compact object per line, so
    // adding a tool does not break the comparison.
    for (auto const& definition : agent_tool_definitions())
        tools += "\n" + to_compact_json(definition);
    std::string block = "\n\n# Tools\n\nYou may call one or more functions to assist with the user query.\n\n"
                        "You are provided with function signatures within <tools></tools> XML tags:\n<tools>"
        + tools
        + "\n</tools>\n\nFor each function call, return a json object with function name and arguments within "
          "<tool_call></tool_call> XML tags:\n<tool_call>\n{\"name\": <function-name>, \"arguments\": "
          "<args-json-object>}\n</tool_call><|im_end|>\n<|im_start|>user\nhi<|im_end|>\n";
    // The 19 skips the opening of the system turn: 12 characters for the start marker, 6 for the
    // word system and 1 for the line feed. Adding the system prompt's size gives the offset where
    // the tools block must begin.
    EXPECT_EQ(prompt.substr(19 + AGENT_SYSTEM_PROMPT.size(), block.size()), block);
    // Both sides above use the same definitions, so this fixed fragment is what pins their
    // serialised form, with description as the first key inside function.
    EXPECT_THAT(tools, HasSubstr(R"({"function":{"description":"Get identity and local inference runtime status.")"));
}

TEST(AgentPrompt, completion_body_is_written_with_sorted_keys_and_a_float_temperature)
{
    // The whole text is compared because form counts as well as values: temperature has to print
    // as 0.0, not 0.
    EXPECT_EQ(to_compact_json(agent_completion_body("p")),
        R"({"cache_prompt":true,"n_predict":256,"prompt":"p","seed":42,"stop":["<|im_end|>"],"stream":true,"temperature":0.0})");
}

TEST(AgentHistory, reads_turns_and_refuses_bad_shapes_and_keys_it_does_not_declare)
{
    auto read = [](char const* text) { return read_value<std::vector<AgentChatTurn>>(Json::parse(text), ReadRule::Strict); };
    // Reading checks shape, not meaning: the unknown role x and an empty content are accepted.
    // Roles are mapped later, in build_agent_prompt.
    auto history = read(R"([{"role":"user","content":"a"},{"role":"x","content":""}])");
    ASSERT_TRUE(history) << history.error_text();
    EXPECT_EQ(history.value(), (std::vector<AgentChatTurn> { { "user", "a" }, { "x", "" } }));

    // In order: an object instead of a list, a missing content, a numeric role, a number instead
    // of a turn, and an extra key beside two valid ones.
    for (auto const* bad : { R"({"role":"user"})", R"([{"role":"user"}])", R"([{"role":1,"content":"a"}])", R"([7])",
             R"([{"role":"user","content":"a","id":7}])" }) {
        auto refused = read(bad);
        EXPECT_TRUE(refused.is_error()) << bad;
    }
    // Items count from zero, so the second turn is item 1. It both lacks content and has an
    // undeclared key; the undeclared key is what gets reported, with the closest declared name as
    // a hint.
    EXPECT_EQ(read(R"([{"role":"user","content":"a"},{"role":"user","contents":"b"}])").error_text(),
        "item 1: unknown field `contents` in AgentChatTurn (did you mean `content`?)");
}

// A loopback server whose /completion sends the given pieces as separate
// chunks; a stall entry holds the stream open until the client leaves.
class AgentStream : public ::testing::Test {
protected:
    static constexpr char const* stall_marker = "<stall>";

    void serve(std::vector<std::string> pieces, int status = 200)
    {
        // The pieces are captured by value because the handler runs after serve() has returned and
        // its parameter is gone.
        server.post("/completion", [this, pieces, status](httplib::Request const&, httplib::Response& response) {
            response.status = status;
            if (status != 200) {
                response.set_content("{}", "application/json");
                return;
            }
            // httplib calls this provider repeatedly until done() is called or it returns false.
            // The index lives in the mutable lambda, starts at 0 for a response and moves on by
            // one piece per call.
            response.set_chunked_content_provider("text/event-stream",
                [this, pieces, index = std::size_t { 0 }](std::size_t, httplib::DataSink& sink) mutable {
                    if (index == pieces.size()) {
                        sink.done();
                        return true;
                    }
                    auto const& piece = pieces[index++];
                    if (piece == stall_marker) {
                        // The 10 s limit is longer than the 5 s allowed in the cancel test, so a
                        // client that merely waited out the stall would fail there. Returning
                        // false then breaks off the response without done().
                        stall(server, 10s);
                        return false;
                    }
                    sink.write(piece.data(), piece.size());
                    // Back-to-back writes could reach the client merged into one read, and the
                    // cases that split a line or a character between pieces would lose their
                    // point.
                    std::this_thread::sleep_for(2ms);
                    return true;
                });
        });
        // A failed ASSERT here returns from serve() alone; the calling test carries on.
        ASSERT_TRUE(server.start());
    }

    // Blocks until the stream ends, so a test that cancels must set the flag from another thread.
    // The port is a parameter so that a test can also aim at a closed one.
    Result<AgentStreamOutcome> run(std::uint16_t port)
    {
        return stream_agent_completion(*client, port, "prompt", "req-1", cancel, &events);
    }

    // Call serve() first: the port comes from the started server.
    Result<AgentStreamOutcome> run() { return run(static_cast<std::uint16_t>(server.port())); }

    LoopbackServer server;
    std::shared_ptr<HttpClient> client = make_client();
    std::atomic<bool> cancel { false };
    RecordingEventSink events;
};

TEST_F(AgentStream, reads_data_lines_and_skips_everything_else)
{
    // He and llo show that blank lines, a doubled data: prefix and a carriage return are
    // tolerated. Comment, event, empty, non-JSON and non-object lines are skipped, and an empty
    // content yields no event. Neither stop:true nor [DONE] ends reading, since the text after
    // them still counts. The two-byte character is cut between C3 and A9 and comes out whole
    // because a line is parsed once its line feed has arrived. Uppercase DATA is ignored, and the
    // last line is dropped for lack of a line feed.
    serve({
        "data: {\"content\":\"He\",\"stop\":false}\n\n",
        "data:data: {\"content\":\"llo\"}\r\n",
        ": comment\nevent: x\ndata:\n",
        "data: {\"content\":\"\"}\ndata: {\"stop\":true}\ndata: not json\ndata: [1]\n",
        "data: [DONE]\n",
        "data: {\"content\":\" w\xC3",
        "\xA9!\"}\n",
        "DATA: {\"content\":\"no\"}\n",
        "data: {\"content\":\"tail without line feed\"}",
    });
    auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.error_text();
    EXPECT_EQ(outcome.value().answer, "Hello w\xC3\xA9!");
    EXPECT_FALSE(outcome.value().cancelled);
    EXPECT_FALSE(outcome.value().interrupted);
    EXPECT_EQ(chunks_of(events), (std::vector<std::string> { "He", "llo", " w\xC3\xA9!" }));
    for (auto const& event : events.events())
        EXPECT_EQ(event.payload["request_id"], "req-1");

    auto body = Json::parse(server.last_request().body);
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["prompt"], "prompt");
}

TEST_F(AgentStream, refused_and_unreachable_servers_fail_without_events)
{
    // With a status other than 200 the handler answers at once, so no pieces are needed.
    serve({}, 503);
    auto refused = run();
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error_text(), "llama-server returned HTTP 503");

    auto unreachable = run(static_cast<std::uint16_t>(closed_port()));
    ASSERT_TRUE(unreachable.is_error());
    EXPECT_THAT(unreachable.error_text(), StartsWith("Built-in llama.cpp agent request failed: "));
    // Covers both failures above: the caller gets an error result and the sink sees nothing, not
    // even a final event.
    EXPECT_TRUE(events.events().empty());
}

TEST_F(AgentStream, a_cancel_stops_a_stalled_server_and_keeps_the_pieces)
{
    serve({ "data: {\"content\":\"a\"}\n", "data: {\"content\":\"b\"}\n", "data: {\"content\":\"c\"}\n", stall_marker });
    // Waits for three chunks, at most 500 x 5 ms = 2.5 s, and then cancels in either case, so the
    // test cannot hang on a missing chunk.
    std::thread canceller([this] {
        for (int i = 0; i < 500 && chunks_of(events).size() < 3; ++i)
            std::this_thread::sleep_for(5ms);
        cancel = true;
    });
    auto const started = std::chrono::steady_clock::now();
    auto outcome = run();
    // Join before the first ASSERT: an early return with a joinable thread would terminate the
    // whole test program.
    canceller.join();
    ASSERT_TRUE(outcome) << outcome.error_text();
    EXPECT_TRUE(outcome.value().cancelled);
    EXPECT_EQ(outcome.value().answer, "abc");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(AgentStream, an_overlong_line_interrupts_the_stream)
{
    // The second piece has no line feed and is 10 bytes over the limit, so the line can never
    // complete within it. The result is still a success whose interrupted field holds the reason.
    serve({ "data: {\"content\":\"a\"}\n", std::string(max_agent_stream_line_bytes + 10, 'x') });
    auto outcome = run();
    ASSERT_TRUE(outcome) << outcome.error_text();
    ASSERT_TRUE(outcome.value().interrupted);
    EXPECT_THAT(*outcome.value().interrupted, HasSubstr("exceeds"));
}

// The whole generation against the fake llama.cpp server.
class LocalAgentChat : public ::testing::Test {
protected:
    // Points HOME at an empty temporary folder and clears the path variables, so a model or server
    // installed on the developer's machine cannot be picked up.
    void SetUp() override
    {
        env.set("HOME", home.path().string());
        env.unset("VORSEL_DOVOZ_PROJECT_DIR");
        env.unset("VORSEL_LLAMA_SERVER_PATH");
        env.unset("VORSEL_AGENT_GGUF_PATH");
        EngineOptions options;
        // Up to 100 checks with 50 ms between them allow about 5 s of pauses for the fake server
        // to come up, plus the time spent in the requests.
        options.health = HealthWaitPolicy { .max_checks = 100, .pause = 50ms, .request_timeout = 800ms };
        options.metal_supported = false;
        engine = std::make_unique<EngineManager>(options);
        request.configured_server_path = std::string(DOVOZ_FAKE_LLAMA_SERVER);
        request.request_id = "turn-7";
        request.history = { { "user", "hello" } };
        request.trusted_context.ingress_policy_decision = "ALLOW";
        request.trusted_context.dovoz_available = true;
        request.trusted_context.local_runtime = true;
        request.ctx_size = 2048;
    }

    // The model file doubles as the fake server's script: mode=healthy plus the lines in config.
    // The temporary ofstream closes at the end of its statement, so the text is on disk before a
    // server starts.
    std::filesystem::path install_model(std::string const& config)
    {
        auto path = home.path() / "agent.gguf";
        std::ofstream(path) << "mode=healthy\n" << config;
        env.set("VORSEL_AGENT_GGUF_PATH", path.string());
        return path;
    }

    std::vector<Json> final_events() const
    {
        std::vector<Json> finals;
        for (auto const& event : events.events_named("chat-stream")) {
            if (event.payload["done"] == true)
                finals.push_back(event.payload);
        }
        return finals;
    }

    // Destruction runs in reverse, so the engine goes while the temporary home and the environment
    // settings are still in place.
    TempDir home;
    ScopedEnv env;
    std::unique_ptr<EngineManager> engine;
    std::shared_ptr<HttpClient> client = make_client();
    RecordingEventSink events;
    LocalAgentChatRequest request;
};

TEST_F(LocalAgentChat, fails_before_any_server_when_the_model_is_missing)
{
    // No install_model() call came first, so the lookup finds nothing and the turn fails before a
    // slot is taken or an event is sent.
    auto result = run_local_agent_chat(&events, *engine, *client, request);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error_text(),
        "Vorsel Doror Agent 1.7B GGUF is not installed locally. Complete setup or download it cleanly.");
    EXPECT_FALSE(engine->get_slot_info("agent"));
    EXPECT_TRUE(events.events().empty());
}

TEST_F(LocalAgentChat, streams_an_answer_ends_with_one_final_event_and_checks_it)
{
    auto model = install_model("reply=Hi there\n");
    auto result = run_local_agent_chat(&events, *engine, *client, request);
    ASSERT_TRUE(result) << result.error_text();
    EXPECT_EQ(result.value().outcome.text, "Hi there");
    EXPECT_FALSE(result.value().outcome.withheld);
    EXPECT_EQ(result.value().backend, "llama.cpp (CPU fallback)");
    EXPECT_FALSE(result.value().cancelled);

    std::string streamed;
    for (auto const& chunk : chunks_of(events))
        streamed += chunk;
    EXPECT_EQ(streamed, "Hi there");
    EXPECT_EQ(final_events(),
        (std::vector<Json> { Json::parse(R"({"request_id":"turn-7","chunk":"","done":true,"cancelled":false})") }));
    // The turn has ended, so its id is no longer known and cancelling it reports false.
    EXPECT_FALSE(engine->request_cancellation("turn-7"));

    // The fake server leaves the request body and its arguments beside the model file. The
    // expected prompt has no context block, although SetUp fills trusted_context.
    auto sent = Json::parse(read_text(model.string() + ".request"));
    EXPECT_EQ(sent["prompt"], build_agent_prompt(request.history, "", false));
    EXPECT_THAT(read_text(model.string() + ".args"), HasSubstr("2048"));
}

TEST_F(LocalAgentChat, a_tool_call_becomes_a_proposal_and_nothing_runs)
{
    install_model(R"(reply=<tool_call>{"name":"get_security_policy","arguments":{}}</tool_call>)"
                  "\n");
    // The reply is a complete tool call, which must come back as a proposal with executed still
    // false.
    request.include_tools = true;
    auto result = run_local_agent_chat(&events, *engine, *client, request);
    ASSERT_TRUE(result) << result.error_text();
    auto const& outcome = result.value().outcome;
    ASSERT_EQ(outcome.proposals.size(), 1u);
    EXPECT_EQ(outcome.proposals[0].name, "get_security_policy");
    EXPECT_FALSE(outcome.proposals[0].executed);
}

TEST_F(LocalAgentChat, cancelling_a_stalled_generation_keeps_the_partial_answer)
{
    install_model("reply=abcdefgh\nstall_after=3\n");
    std::thread canceller([this] {
        // This wait allows 1000 x 10 ms = 10 s, more than in the stream test, because the server
        // has to start first. It counts on one event per character, so stall_after=3 gives three
        // chunks and the text abc.
        for (int i = 0; i < 1000 && chunks_of(events).size() < 3; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(engine->request_cancellation("turn-7"));
    });
    auto result = run_local_agent_chat(&events, *engine, *client, request);
    canceller.join();
    ASSERT_TRUE(result) << result.error_text();
    EXPECT_TRUE(result.value().cancelled);
    EXPECT_EQ(result.value().outcome.text, "abc");
    // A cancelled turn also closes with exactly one final event, told apart by cancelled=true.
    EXPECT_EQ(final_events(),
        (std::vector<Json> { Json::parse(R"({"request_id":"turn-7","chunk":"","done":true,"cancelled":true})") }));
    EXPECT_FALSE(engine->request_cancellation("turn-7"));
}
