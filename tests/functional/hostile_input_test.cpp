// Hostile calls through the harness, one family of commands after another:
// texts past their caps, NUL characters, nesting past the reader's limit and
// bodies past the largest call. Each gets a clear error and the process
// stays up; and kills in the middle of saves leave a data folder that holds
// only its own files, all owner-only.

#include "app/commands.h"
#include "support/harness_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

// Adds a liveness probe to the fresh-home fixture, to be called after each hostile input so that a
// crash is pinned on the input that caused it.
class HostileInput : public HarnessInFreshHome {
protected:
    // The process still answers, with the same identity as ever.
    void expect_alive(std::string const& after)
    {
        auto identity = harness->invoke("get_app_identity");
        EXPECT_TRUE(identity.ok) << "after " << after << ": " << identity.error;
        // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
        // was not yet waited for also passes, so the answered call above is needed too.
        EXPECT_EQ(::kill(harness->pid(), 0), 0) << "after " << after;
    }
};

// Each "k" is one byte and needs no JSON escape, so the size asked for is also the size the text
// adds to a record's compact JSON.
std::string text_of(std::size_t bytes) { return std::string(bytes, 'k'); }

// The NUL is added as a counted string, because a literal would end at it. The tail matters: a
// reader that stops at the NUL would see a plain "openai" and accept it, where the whole text has
// 21 bytes.
std::string with_nul(std::string const& text) { return text + std::string(1, '\0') + "-after-the-nul"; }

// The smallest conversation the tests save, with one message. Its id is fixed, so repeated saves
// concern the same conversation and a list can hold it once at most.
Json conversation_holding(std::string const& content, Json proposals = Json::array())
{
    Json message { { "id", "m1" }, { "role", "user" }, { "content", content }, { "timestamp_ms", 1 },
        { "withheld", false }, { "proposals", std::move(proposals) } };
    return Json { { "id", "c1" }, { "title", "t" }, { "created_at_ms", 1 }, { "updated_at_ms", 2 },
        { "messages", Json::array({ message }) } };
}

std::string too_large_text(std::size_t size, std::size_t limit)
{
    return "a text of " + std::to_string(size) + " bytes is larger than the limit of " + std::to_string(limit)
        + " bytes";
}

// " of N bytes is larger than the limit of L bytes" for a record, whose N
// is its compact JSON's size.
std::string too_large_value(Json const& value, std::size_t limit)
{
    // The size counts keys, quotes and braces as well: {"a":"kk"} is 10 bytes although its text
    // has 2. A record holding a text of exactly the limit is therefore already too large.
    return "a value of " + std::to_string(value.dump().size()) + " bytes is larger than the limit of "
        + std::to_string(limit) + " bytes";
}

constexpr auto short_text = ArgumentLimits::short_text;
std::string const nul_reason = "the text holds a NUL character";

} // namespace

// Each case spoils one argument and keeps the others short and free of NULs, so the refusal can
// only concern the argument named in key. The loop builds the full message from key, command and
// reason and compares it exactly.
TEST_F(HostileInput, every_command_family_refuses_oversized_texts_and_nul_characters_before_its_handler)
{
    // One byte past the cap is the smallest text that must be refused, so a limit that is off by
    // one shows up here.
    auto const past_short = text_of(short_text + 1);
    auto const ten_megabytes = text_of(10 * 1024 * 1024);
    auto const long_prompt = text_of(ArgumentLimits::prompt + 1);
    // The padding alone is as long as the limit; the JSON around it pushes the record over. The
    // other large records below work the same way, and their expected sizes are taken from the
    // records themselves.
    Json const big_settings { { "theme", "dark" }, { "notes", text_of(ArgumentLimits::small_record) } };
    Json const big_tool_arguments { { "limit", 5 }, { "padding", text_of(ArgumentLimits::small_record) } };
    // This text is past the prompt cap by itself, but it travels inside a record, so the refusal
    // is worded for a value and counts the whole input.
    Json const big_input { { "task", "prompt_injection" }, { "surface", "chat" }, { "role", "user" },
        { "text", long_prompt } };
    Json const big_conversation = conversation_holding(text_of(ArgumentLimits::conversation));
    Json const big_config { { "project_id", "p" }, { "api_key", text_of(ArgumentLimits::small_record) } };

    // key is the argument the refusal must name, and reason is the part of the message after the
    // colon.
    struct Case {
        char const* command;
        Json args;
        char const* key;
        std::string reason;
    };
    std::vector<Case> const cases {
        // Settings.
        { "select_security_model", { { "modelName", past_short }, { "thirdPartyConsentAccepted", true } },
            "modelName", too_large_text(short_text + 1, short_text) },
        { "save_settings", { { "settings", big_settings } }, "settings",
            too_large_value(big_settings, ArgumentLimits::small_record) },
        // Credentials: the key of ten megabytes never reaches the keyring.
        { "save_provider_api_key", { { "providerId", "openai" }, { "apiKey", ten_megabytes } }, "apiKey",
            too_large_text(ten_megabytes.size(), short_text) },
        { "delete_provider_api_key", { { "providerId", with_nul("openai") } }, "providerId", nul_reason },
        { "save_hf_download_token", { { "token", with_nul("hf_token") } }, "token", nul_reason },
        // Providers and Ollama.
        { "test_provider_connection", { { "providerId", "custom_openai" }, { "customUrl", past_short } },
            "customUrl", too_large_text(short_text + 1, short_text) },
        { "detect_ollama", { { "endpointOverride", with_nul("http://127.0.0.1:11434") } }, "endpointOverride",
            nul_reason },
        { "pull_ollama_model", { { "model", past_short }, { "userConsented", true } }, "model",
            too_large_text(short_text + 1, short_text) },
        // The guarded chat, the playground and approvals.
        { "run_chat_pipeline", { { "prompt", long_prompt }, { "providerId", "openai" }, { "providerModel", "m" } },
            "prompt", too_large_text(long_prompt.size(), ArgumentLimits::prompt) },
        { "run_chat_pipeline", { { "prompt", "hi" }, { "providerId", with_nul("openai") }, { "providerModel", "m" } },
            "providerId", nul_reason },
        { "inspect_security_payload", { { "input", big_input } }, "input",
            too_large_value(big_input, ArgumentLimits::prompt) },
        { "approve_pending_action", { { "challengeId", with_nul("id") } }, "challengeId", nul_reason },
        // The agent and its tools.
        { "run_protected_agent_chat",
            { { "requestId", past_short }, { "history", Json::array() }, { "providerId", "built_in" },
                { "providerModel", "m" }, { "includeTools", false } },
            "requestId", too_large_text(short_text + 1, short_text) },
        { "execute_approved_read_tool",
            { { "toolName", "inspect_application_logs" }, { "arguments", big_tool_arguments },
                { "explicitUserClick", true } },
            "arguments", too_large_value(big_tool_arguments, ArgumentLimits::small_record) },
        // Engine, models and downloads.
        { "load_engine_model", { { "slotId", past_short } }, "slotId", too_large_text(short_text + 1, short_text) },
        { "cancel_chat_generation", { { "requestId", with_nul("r") } }, "requestId", nul_reason },
        { "verify_model_checksum", { { "modelId", with_nul("vorsel-guard-4b") } }, "modelId", nul_reason },
        { "start_model_download", { { "modelId", "vorsel-guard-4b" }, { "customUrl", past_short } }, "customUrl",
            too_large_text(short_text + 1, short_text) },
        // Conversations.
        { "save_conversation", { { "conversation", big_conversation } }, "conversation",
            too_large_value(big_conversation, ArgumentLimits::conversation) },
        { "delete_conversation", { { "conversationId", past_short } }, "conversationId",
            too_large_text(short_text + 1, short_text) },
        // Updates.
        { "check_all_updates", { { "endpointOverride", past_short } }, "endpointOverride",
            too_large_text(short_text + 1, short_text) },
        { "apply_channel_update_cmd", { { "channel", with_nul("app") } }, "channel", nul_reason },
        // Sign-in.
        { "auth_sign_in_email", { { "email", past_short }, { "password", "p" } }, "email",
            too_large_text(short_text + 1, short_text) },
        { "auth_sign_up_email", { { "email", "a@b.example" }, { "password", with_nul("secret") } }, "password",
            nul_reason },
        { "auth_save_firebase_config", { { "config", big_config } }, "config",
            too_large_value(big_config, ArgumentLimits::small_record) },
    };
    for (auto const& [command, args, key, reason] : cases) {
        // Inside JSON a NUL travels as an escape, so these calls are well-formed and get as far as
        // the argument check. Raw NUL bytes in the body are the next test's subject.
        auto reply = harness->invoke(command, args);
        EXPECT_EQ(reply.http_status, 200) << command;
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.error, "invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason)
            << command;
        // Checked within the loop, so that a process lost to one case is reported under that
        // command and not under a later one.
        expect_alive(command);
    }
    // Nothing of it was stored.
    EXPECT_TRUE(harness->invoke("list_conversations").value.empty());
}

TEST_F(HostileInput, deep_nesting_nul_bytes_and_oversized_bodies_are_refused_before_any_command_runs)
{
    // Complete and acceptable by itself: where it is used below, only what is added to it can be
    // the reason for the refusal. Had it run anyway, the list at the end would not be empty.
    auto const valid_save = Json { { "cmd", "save_conversation" },
        { "args", { { "conversation", conversation_holding("stored?") } } } }.dump();
    // The brackets balance and the text is valid JSON, which leaves depth as the only ground for
    // refusal.
    std::string deep_proposals = R"({"cmd":"save_conversation","args":{"conversation":{"id":"c1","title":"t",)"
        R"("created_at_ms":1,"updated_at_ms":2,"messages":[{"id":"m1","role":"user","content":"x",)"
        R"("timestamp_ms":1,"withheld":false,"proposals":[)"
        + std::string(20'000, '[') + std::string(20'000, ']') + "]}]}}}";
    // Every level costs six bytes, five to open and one to close, so 58,000 levels make about
    // 348,000 bytes. The expected status is 400 for the depth, not the 413 of an oversized body.
    std::string deep_args = R"({"cmd":"get_app_identity","args":)";
    for (int level = 0; level < 58'000; ++level)
        deep_args += R"({"a":)";
    // The 1 is the innermost value; the last brace closes the call object itself.
    deep_args += "1" + std::string(58'000, '}') + "}";

    struct Case {
        char const* label;
        std::string body;
        int status;
        std::string reason;
    };
    // The NUL cases catch a reader that treats the body as a C string: it would stop after the
    // first valid call and run it. The oversized body is padded with spaces, which JSON allows
    // after a value, so its size alone is at fault.
    std::vector<Case> const cases {
        { "proposals 20,000 arrays deep", deep_proposals, 400, "nesting deeper than 256 levels" },
        { "arguments 58,000 objects deep", deep_args, 400, "nesting deeper than 256 levels" },
        { "a valid call, a NUL and more", valid_save + std::string(1, '\0') + valid_save, 400, "a NUL byte is not JSON" },
        { "a NUL inside the call", valid_save.substr(0, 8) + std::string(1, '\0') + valid_save.substr(8), 400,
            "a NUL byte is not JSON" },
        { "a body one byte past the largest call", valid_save + std::string(ArgumentLimits::call + 1 - valid_save.size(), ' '),
            413, "" },
    };
    for (auto const& [label, body, status, reason] : cases) {
        auto reply = harness->post_invoke(body, harness->key());
        EXPECT_EQ(reply.http_status, status) << label;
        EXPECT_FALSE(reply.ok) << label;
        // The reason may stand anywhere in the error, so the words around it are free to change.
        EXPECT_NE(reply.error.find(reason), std::string::npos) << label << ": " << reply.error;
        expect_alive(label);
    }
    EXPECT_TRUE(harness->invoke("list_conversations").value.empty());

    // A call of exactly the largest size is read and answered.
    std::string const identity = R"({"cmd":"get_app_identity","args":{}})";
    // The other side of the boundary: spaces fill the body to exactly the limit, one byte less
    // than the body refused above.
    auto largest = harness->post_invoke(identity + std::string(ArgumentLimits::call - identity.size(), ' '), harness->key());
    EXPECT_EQ(largest.http_status, 200);
    EXPECT_TRUE(largest.ok) << largest.error;
}

TEST_F(HostileInput, the_deepest_value_a_call_may_carry_is_stored_and_read_back_after_a_restart)
{
    // The call itself takes six levels above the proposal: the envelope, the
    // arguments, the conversation, its messages, the message, its proposals.
    auto deep_call = [](std::size_t proposal_depth) {
        // Builds a call whose one proposal is proposal_depth arrays, one inside the other, with
        // the innermost empty.
        return R"({"cmd":"save_conversation","args":{"conversation":{"id":"c1","title":"t",)"
               R"("created_at_ms":1,"updated_at_ms":2,"messages":[{"id":"m1","role":"user","content":"x",)"
               R"("timestamp_ms":1,"withheld":false,"proposals":[)"
            + std::string(proposal_depth, '[') + std::string(proposal_depth, ']') + "]}]}}}";
    };
    // With the 256 levels named in the refusals above, this leaves 250 for the proposal: 6 + 250
    // is just allowed, and 6 + 251 must give 400.
    auto const deepest = json_nesting_limit - 6;
    auto refused = harness->post_invoke(deep_call(deepest + 1), harness->key());
    EXPECT_EQ(refused.http_status, 400);
    auto saved = harness->post_invoke(deep_call(deepest), harness->key());
    ASSERT_TRUE(saved.ok) << saved.error;

    // The stored file nests no deeper than the call did, so the next start reads it.
    EXPECT_EQ(harness->close_stdin_and_wait(), 0);
    // A new process has nothing in memory, so what it lists must come from the file the first one
    // wrote.
    start();
    auto listed = harness->invoke("list_conversations");
    ASSERT_TRUE(listed.ok) << listed.error;
    ASSERT_EQ(listed.value.size(), 1u);
    Json const* level = &listed.value[0]["messages"][0]["proposals"];
    std::size_t depth = 0;
    // Steps into the first element until an empty array, one count for each step. For proposals of
    // [[[]]] it counts 2, the depth that deep_call(2) would write, because the proposals array
    // itself is not counted. The empty check must come before the indexing, as a const array may
    // not be read past its end.
    while (level->is_array() && !level->empty()) {
        level = &(*level)[0];
        ++depth;
    }
    EXPECT_EQ(depth, deepest);
    // The list is not enough: the folder must also hold no file marked as corrupt after the
    // restart.
    for (auto const& name : names_in(data_dir()))
        EXPECT_EQ(name.find(".corrupt-"), std::string::npos) << name;
}

TEST_F(HostileInput, repeated_kills_during_saves_leave_only_the_data_files_all_owner_only)
{
    // Large saves keep the write window wide, so kills land inside it.
    auto const body = Json { { "cmd", "save_conversation" },
        { "args", { { "conversation", conversation_holding(text_of(4 * 1024 * 1024)) } } } }.dump();
    // The delay grows by 60 ms a round, from 150 to 450 ms, so the kills fall at different points
    // of the saving.
    for (int round = 0; round < 6; ++round) {
        std::atomic<bool> stop { false };
        // Port and key are copied in this thread before the saver runs, so the saver never touches
        // harness while it is being killed and replaced. stop and body are shared by reference and
        // must outlive the thread, hence the join within the round.
        std::thread saver([&, port = harness->port(), key = harness->key()] {
            httplib::Client client("127.0.0.1", port);
            // Posts fail once the process is gone, so their results are ignored and the loop ends
            // by the flag alone.
            while (!stop)
                (void)client.Post("/invoke", { { "X-Bridge-Key", key } }, body, "application/json");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 60 * round));
        // The expected status is 128 + 9 = 137. EXPECT rather than ASSERT matters here: an early
        // return would destroy a thread that is still joinable, which ends the whole test program.
        EXPECT_EQ(harness->signal_and_wait(SIGKILL), 128 + SIGKILL);
        stop = true;
        saver.join();
        // Started after the join, so no save of the old round is left running. Each start also has
        // to cope with whatever the kill left on disk.
        start();
    }

    // These names are allowed, not required. Any other name, such as a temporary file left by a
    // save cut short, fails the test.
    std::set<std::string> const own_files { "settings.json", "activity_logs.json", "conversations.json",
        "auth_session.key", "auth_session.vault", "instance.lock" };
    for (auto const& name : names_in(data_dir())) {
        EXPECT_TRUE(own_files.contains(name)) << name;
        struct stat info {};
        ASSERT_EQ(::stat((data_dir() / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    auto listed = harness->invoke("list_conversations");
    ASSERT_TRUE(listed.ok) << listed.error;
    // Every save carries the same id, so the list holds that conversation once, or nothing if no
    // save was completed. Two entries would mean that a save was added instead of replacing the
    // last.
    EXPECT_LE(listed.value.size(), 1u);
}
