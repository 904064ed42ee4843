/*
 * Exercises the path of a page's message from raw text to reply, first through the free functions
 * and then through a live endpoint. The BridgeCheck tests call authorize_bridge_message directly,
 * which yields a command with its arguments or an error text. The endpoint tests send the same
 * kind of envelope through BridgeEndpoint and a Dispatcher, and read back both the JSON reply and
 * the thread it arrived on. Endpoint calls are made on the fixture's main thread, and the state
 * counter shows whether a call got as far as the dispatcher.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace dovoz;

namespace {

std::string const launch_key(64, 'a');
constexpr char app_page[] = "dovoz://localhost/index.html";

std::string message(Json const& envelope) { return envelope.dump(); }

// Takes the key as Json rather than as a string, so that tests can also put a number or null in
// its place.
std::string call_with(Json key, std::string const& command, Json args = Json::object())
{
    return message({ { "key", std::move(key) }, { "cmd", command }, { "args", std::move(args) } });
}

// An endpoint over the real dispatcher, on a main thread of its own, that
// counts how often the dispatcher asks for the state (so a refused call can be
// shown never to reach it).
class BridgeEndpointTest : public ::testing::Test {
protected:
    BridgeEndpointTest()
        : m_main(std::make_shared<DedicatedMainThread>())
        , m_dispatcher(
              [this] {
                  // Runs once per request for the state and hands out a fresh AppState each time,
                  // so nothing stored in one carries over to the next request.
                  ++m_state_reads;
                  return std::make_shared<AppState>();
              },
              m_runtime, std::make_shared<NullEventSink>())
        , m_endpoint(launch_key, m_dispatcher, m_main)
    {
    }

    struct Outcome {
        Json reply;
        bool on_main_thread { false };
    };

    // Hands the message to the endpoint on the main thread, then waits on the calling thread for
    // the reply, which may come after handle has returned. The callback refers to the local
    // promise, so it has to run before this function returns. It must also run just once, since a
    // second set_value throws.
    Outcome send(std::string const& page_uri, std::string const& text)
    {
        std::promise<Outcome> replied;
        auto future = replied.get_future();
        m_main->run_and_wait([&] {
            m_endpoint.handle(page_uri, text, [this, &replied](std::string reply) {
                // The thread is checked inside the callback, because that is the only place that
                // shows where the reply was delivered.
                replied.set_value({ parse_json_strict(reply).release_value(), m_main->is_current() });
            });
        });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }

    bool listens_to(std::string const& event)
    {
        bool listening = false;
        // Reads the subscription on the main thread, where send also calls the endpoint; the local
        // flag is set by the time run_and_wait returns.
        m_main->run_and_wait([&] { listening = m_endpoint.listens_to(event); });
        return listening;
    }

    // Members are built in this order and destroyed in reverse. The dispatcher takes the runtime
    // and its callback uses the counter, while the endpoint takes the dispatcher and the main
    // thread, so each must follow what it uses.
    Runtime m_runtime;
    std::shared_ptr<DedicatedMainThread> m_main;
    std::atomic<int> m_state_reads { 0 };
    Dispatcher m_dispatcher;
    BridgeEndpoint m_endpoint;
};

} // namespace

TEST(BridgeCheck, refuses_a_wrong_or_missing_key_with_the_acl_text)
{
    struct Case {
        char const* label;
        std::string text;
    };
    // The near misses cover a difference in the last character, a key cut to 32 characters and one
    // extended to 65, so neither a prefix match nor a partial comparison is enough. A key of the
    // wrong type or no key gets the same text as a wrong one, not a parse error.
    Case const cases[] = {
        { "wrong key", call_with(std::string(64, 'b'), "get_app_identity") },
        { "one character off", call_with(std::string(63, 'a') + "b", "get_app_identity") },
        { "prefix of the key", call_with(std::string(32, 'a'), "get_app_identity") },
        { "key plus more", call_with(launch_key + "a", "get_app_identity") },
        { "empty key", call_with("", "get_app_identity") },
        { "key as a number", call_with(1, "get_app_identity") },
        { "key as null", call_with(nullptr, "get_app_identity") },
        { "no key", message({ { "cmd", "get_app_identity" } }) },
    };
    for (auto const& c : cases) {
        auto call = authorize_bridge_message(launch_key, app_page, c.text);
        ASSERT_TRUE(call.is_error()) << c.label;
        EXPECT_EQ(call.error_text(), "Command get_app_identity not allowed by ACL") << c.label;
    }
}

TEST(BridgeCheck, refuses_every_page_outside_the_application_origin)
{
    auto const text = call_with(launch_key, "get_app_identity");
    for (auto const* uri : { "https://evil.example/", "http://localhost/", "dovoz://localhost.evil.example/",
             "dovoz://localhost:8080/", "dovoz://localhost@evil.example/", "dovoz://evil/", "dovoz:/localhost/",
             "http://ipc.localhost/", "ipc://localhost/", "about:blank", "data:text/html,hi", "", " dovoz://localhost/",
             "file:///index.html" }) {
        auto call = authorize_bridge_message(launch_key, uri, text);
        ASSERT_TRUE(call.is_error()) << uri;
        EXPECT_EQ(call.error_text(), "Command get_app_identity not allowed by ACL") << uri;
    }
}

TEST(BridgeCheck, accepts_the_key_from_the_application_pages)
{
    // The path, query and fragment don't matter, and the address may end right after the host.
    for (auto const* uri : { "dovoz://localhost", "dovoz://localhost/", "dovoz://localhost/index.html",
             "dovoz://localhost/?view=chat", "dovoz://localhost#top" }) {
        auto call = authorize_bridge_message(launch_key, uri, call_with(launch_key, "save_settings", { { "a", 1 } }));
        ASSERT_TRUE(call.is_ok()) << uri << ": " << call.error_text();
        EXPECT_EQ(call.value().command, "save_settings");
        EXPECT_EQ(call.value().args, (Json { { "a", 1 } }));
    }
    // A message without args is still accepted and yields an empty object, so later code sees the
    // same shape either way.
    auto no_args = authorize_bridge_message(launch_key, app_page, message({ { "key", launch_key }, { "cmd", "x" } }));
    ASSERT_TRUE(no_args.is_ok());
    EXPECT_EQ(no_args.value().args, Json::object());
}

TEST(BridgeCheck, refuses_messages_it_cannot_read)
{
    auto const valid = call_with(launch_key, "get_app_identity");
    // Nests 20,000 arrays inside otherwise well-formed JSON, so the refusal comes from depth and
    // not from syntax or total size.
    std::string deep_args = R"({"key":")" + launch_key + R"(","cmd":"save_conversation","args":)"
        + std::string(20'000, '[') + std::string(20'000, ']') + "}";
    // The list also covers repeated fields, a missing or non-string cmd, and zero bytes between or
    // inside messages. Those bytes are added as one-character strings because a C string literal
    // would end at them. The last entry is padded with spaces to one byte over
    // ArgumentLimits::call.
    for (std::string const& text : std::vector<std::string> { "", "not json", "[]", "\"text\"", "{\"key\":\"x\"}", "{\"cmd\":7}",
             R"({"cmd":"a","cmd":"b"})", R"({"key":"k","key":"k","cmd":"a"})", valid + std::string(1, '\0') + valid,
             valid.substr(0, 20) + std::string(1, '\0') + valid.substr(20), deep_args,
             valid + std::string(ArgumentLimits::call + 1 - valid.size(), ' ') }) {
        auto call = authorize_bridge_message(launch_key, app_page, text);
        ASSERT_TRUE(call.is_error()) << text.substr(0, 80);
        EXPECT_TRUE(call.error_text().starts_with("Invalid bridge message")) << call.error_text();
        // The reader's words never echo the message, which carries the key.
        EXPECT_EQ(call.error_text().find(launch_key.substr(0, 8)), std::string::npos) << call.error_text();
    }
    // A message of exactly the largest size is read.
    EXPECT_TRUE(authorize_bridge_message(launch_key, app_page, valid + std::string(ArgumentLimits::call - valid.size(), ' '))
                    .is_ok());
    // A launch key that was never set opens nothing.
    EXPECT_TRUE(authorize_bridge_message("", app_page, call_with("", "get_app_identity")).is_error());
}

TEST(BridgeReply, carries_results_as_json_values_and_errors_as_plain_strings)
{
    // The members come back in the order they were given, z before a, and not sorted by name.
    EXPECT_EQ(bridge_reply_text(CommandAnswer::success(OrderedJson::parse(R"({"z":1,"a":[true,null]})"))), R"({"ok":true,"value":{"z":1,"a":[true,null]}})");
    EXPECT_EQ(bridge_reply_text(CommandAnswer::success(nullptr)), R"({"ok":true,"value":null})");
    // Quotes and line breaks in an error must survive the round trip through JSON, yet the reply
    // itself may not contain a raw newline.
    auto hostile = bridge_reply_text(CommandAnswer::failure("Command </script>\"\n\u2028 not allowed by ACL"));
    auto parsed = parse_json_strict(hostile).release_value();
    EXPECT_EQ(parsed["error"], "Command </script>\"\n\u2028 not allowed by ACL");
    EXPECT_EQ(hostile.find('\n'), std::string::npos);
}

TEST(BridgePageScript, holds_the_key_only_as_a_string_literal)
{
    auto script = bridge_page_script(launch_key);
    auto literal = "\"" + launch_key + "\"";
    auto first = script.find(literal);
    ASSERT_NE(first, std::string::npos);
    // The search resumes after the closing quote of the first literal, so a second copy of the key
    // further on, quoted or bare, fails the test.
    EXPECT_EQ(script.find(launch_key, first + literal.size()), std::string::npos);
}

TEST_F(BridgeEndpointTest, runs_a_main_command_for_the_right_key_and_origin)
{
    auto outcome = send(app_page, call_with(launch_key, "get_app_identity"));
    EXPECT_TRUE(outcome.on_main_thread);
    ASSERT_EQ(outcome.reply["ok"], true) << outcome.reply.dump();
    EXPECT_EQ(outcome.reply["value"]["application_name"], "Vorsel Doror");

    send(app_page, call_with(launch_key, "get_settings"));
    // The count covers both calls in this test, so a total of 1 means they asked for the state
    // just once between them.
    EXPECT_EQ(m_state_reads, 1);
}

TEST_F(BridgeEndpointTest, refused_calls_never_reach_the_dispatcher)
{
    auto wrong_key = send(app_page, call_with(std::string(64, 'b'), "get_settings"));
    auto foreign = send("https://evil.example/", call_with(launch_key, "get_settings"));
    for (auto const& outcome : { wrong_key, foreign }) {
        EXPECT_EQ(outcome.reply, (Json { { "ok", false }, { "error", "Command get_settings not allowed by ACL" } }));
        EXPECT_TRUE(outcome.on_main_thread);
    }
    // Zero carries weight here because the same command with the right key and page does lead to a
    // read of the state.
    EXPECT_EQ(m_state_reads, 0);
}

TEST_F(BridgeEndpointTest, answers_names_outside_the_table_as_not_found)
{
    // These calls pass the key and page check, so the answer is "not found" instead of the ACL
    // text. Names are matched case-sensitively, and an empty name is answered in the same way.
    for (auto const* name : { "no_such_command", "GET_APP_IDENTITY", "", "event:emit" }) {
        auto outcome = send(app_page, call_with(launch_key, name));
        EXPECT_EQ(outcome.reply["ok"], false) << name;
        EXPECT_EQ(outcome.reply["error"], "Command " + std::string(name) + " not found") << name;
    }
}

TEST_F(BridgeEndpointTest, task_commands_reply_on_the_main_thread)
{
    auto outcome = send(app_page, call_with(launch_key, "auth_get_status"));
    EXPECT_TRUE(outcome.on_main_thread);
    // Only the presence of ok is checked, so the test passes whether the command succeeds or
    // fails.
    EXPECT_TRUE(outcome.reply.contains("ok"));
}

TEST_F(BridgeEndpointTest, argument_errors_come_back_before_the_command_runs)
{
    auto outcome = send(app_page, call_with(launch_key, "verify_model_checksum", { { "modelId", 7 } }));
    EXPECT_EQ(outcome.reply["ok"], false);
    // With a start position of 0, rfind can match only at the beginning, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(outcome.reply["error"].get<std::string>().rfind("invalid args `modelId` for command `verify_model_checksum`", 0), 0u)
        << outcome.reply.dump();
}

TEST_F(BridgeEndpointTest, listens_and_unlistens_only_for_checked_pages)
{
    EXPECT_FALSE(listens_to("download-progress"));
    auto refused = send("https://evil.example/", call_with(launch_key, "event:listen", { { "event", "download-progress" } }));
    EXPECT_EQ(refused.reply["error"], "Command event:listen not allowed by ACL");
    EXPECT_FALSE(listens_to("download-progress"));

    auto listened = send(app_page, call_with(launch_key, "event:listen", { { "event", "download-progress" } }));
    EXPECT_EQ(listened.reply, (Json { { "ok", true }, { "value", nullptr } }));
    EXPECT_TRUE(listens_to("download-progress"));
    // Subscriptions are held per event name; listening to one leaves the others off.
    EXPECT_FALSE(listens_to("chat-stream"));

    send(app_page, call_with(launch_key, "event:unlisten", { { "event", "download-progress" } }));
    EXPECT_FALSE(listens_to("download-progress"));

    // An event name must be a string, and an empty one, one with a space or a quote, or one of 101
    // characters is refused.
    for (Json bad : { Json(""), Json("a b"), Json("x\"y"), Json(std::string(101, 'a')), Json(3), Json(nullptr) }) {
        auto outcome = send(app_page, call_with(launch_key, "event:listen", { { "event", bad } }));
        EXPECT_EQ(outcome.reply["ok"], false) << bad.dump();
    }
    // Arguments given as an array instead of an object get an error reply too.
    auto no_args = send(app_page, call_with(launch_key, "event:listen", Json::array()));
    EXPECT_EQ(no_args.reply["ok"], false);
}
