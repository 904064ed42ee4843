// Each cap on what a call may carry takes a value of exactly its size and
// refuses one byte more, for short and long texts and for records measured
// as compact JSON.

#include "app/commands.h"

#include <gtest/gtest.h>

#include <functional>

using namespace dovoz;

namespace {

// A value of exactly `bytes` bytes as compact JSON: `shape` around a padded text.
Json padded_to(std::size_t bytes, std::function<Json(std::string)> const& shape)
{
    auto const frame = to_compact_json(shape("")).size();
    return shape(std::string(bytes - frame, 'k'));
}

Json conversation_with(std::string content)
{
    Json message { { "id", "m1" }, { "role", "user" }, { "content", std::move(content) }, { "timestamp_ms", 1 },
        { "withheld", false }, { "proposals", Json::array() } };
    return Json { { "id", "c1" }, { "title", "t" }, { "created_at_ms", 1 }, { "updated_at_ms", 2 },
        { "messages", Json::array({ message }) } };
}

} // namespace

TEST(ArgumentLimits, each_cap_takes_a_value_of_its_size_and_refuses_one_byte_more)
{
    struct Case {
        char const* command;
        char const* key;
        std::size_t limit;
        // The call's arguments, with the capped one `bytes` long.
        std::function<Json(std::size_t bytes)> args;
        char const* measured;
    };
    Case const cases[] = {
        { "delete_conversation", "conversationId", 4 * 1024,
            [](std::size_t bytes) { return Json { { "conversationId", std::string(bytes, 'k') } }; }, "a text" },
        { "run_chat_pipeline", "prompt", 1024 * 1024,
            [](std::size_t bytes) {
                return Json { { "prompt", std::string(bytes, 'k') }, { "providerId", "openai" },
                    { "providerModel", "m" } };
            },
            "a text" },
        { "execute_approved_read_tool", "arguments", 64 * 1024,
            [](std::size_t bytes) {
                return Json { { "toolName", "inspect_application_logs" },
                    { "arguments", padded_to(bytes, [](std::string pad) { return Json { { "padding", pad } }; }) },
                    { "explicitUserClick", true } };
            },
            "a value" },
        { "save_conversation", "conversation", 8 * 1024 * 1024,
            [](std::size_t bytes) { return Json { { "conversation", padded_to(bytes, conversation_with) } }; },
            "a value" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        auto const* spec = find_command(c.command);
        ASSERT_NE(spec, nullptr);

        auto at_limit = decode_arguments(*spec, c.args(c.limit));
        EXPECT_TRUE(at_limit.is_ok()) << at_limit.error_text();

        auto past = decode_arguments(*spec, c.args(c.limit + 1));
        ASSERT_TRUE(past.is_error());
        EXPECT_EQ(past.error_text(),
            "invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: " + c.measured + " of "
                + std::to_string(c.limit + 1) + " bytes is larger than the limit of " + std::to_string(c.limit)
                + " bytes");
    }
}
