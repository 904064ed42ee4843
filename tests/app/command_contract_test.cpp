#include "app/command_contract.h"
#include "app/commands.h"
#include "platform/event_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using namespace dovoz;

namespace {

OrderedJson const* command_entry(OrderedJson const& contract, std::string const& name)
{
    for (auto const& entry : contract["commands"])
        if (entry["name"] == name)
            return &entry;
    return nullptr;
}

} // namespace

TEST(CommandContract, lists_every_command_of_the_table_in_order_with_unique_argument_keys)
{
    auto contract = command_contract();
    auto table = command_table();
    ASSERT_EQ(contract["commands"].size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        auto const& entry = contract["commands"][i];
        EXPECT_EQ(entry["name"], std::string(table[i].name));
        std::set<std::string> keys;
        for (auto const& arg : entry["args"])
            EXPECT_TRUE(keys.insert(arg["key"].get<std::string>()).second) << entry["name"] << " " << arg["key"];
    }
}

TEST(CommandContract, describes_arguments_as_the_dispatcher_decodes_them)
{
    auto contract = command_contract();
    struct Case {
        char const* command;
        char const* args;
    };
    for (auto const& [command, args] : std::vector<Case> {
             { "get_app_identity", "[]" },
             { "apply_channel_update_cmd",
                 R"([{"key":"channel","type":"text","optional":false,"maxBytes":4096},)"
                 R"({"key":"endpointOverride","type":"text","optional":true,"maxBytes":4096},)"
                 R"({"key":"autoOpen","type":"bool","optional":true}])" },
             { "run_chat_pipeline",
                 R"([{"key":"prompt","type":"text","optional":false,"maxBytes":1048576},)"
                 R"({"key":"providerId","type":"text","optional":false,"maxBytes":4096},)"
                 R"({"key":"providerModel","type":"text","optional":false,"maxBytes":4096},)"
                 R"({"key":"approvalChallengeId","type":"text","optional":true,"maxBytes":4096}])" },
             { "save_conversation",
                 R"([{"key":"conversation","type":"record","record":"ChatConversation","optional":false,)"
                 R"("maxBytes":8388608}])" },
             { "execute_approved_read_tool",
                 R"([{"key":"toolName","type":"text","optional":false,"maxBytes":4096},)"
                 R"({"key":"arguments","type":"json","optional":false,"maxBytes":65536},)"
                 R"({"key":"explicitUserClick","type":"bool","optional":false}])" },
         }) {
        auto const* entry = command_entry(contract, command);
        ASSERT_NE(entry, nullptr) << command;
        EXPECT_EQ(to_compact_json((*entry)["args"]), args) << command;
    }
}

TEST(CommandContract, names_each_event_once_with_the_commands_that_send_it)
{
    auto contract = command_contract();
    ASSERT_EQ(contract["events"].size(), event_names::all.size());
    for (auto const& event : contract["events"])
        EXPECT_FALSE(event["sentFrom"].empty()) << event["name"];
    EXPECT_EQ(to_compact_json(contract["events"]),
        R"([{"name":"chat-stream","sentFrom":["run_protected_agent_chat"]},)"
        R"({"name":"chat-stream-progress","sentFrom":["run_chat_pipeline"]},)"
        R"({"name":"download-progress","sentFrom":["start_model_download"]},)"
        R"({"name":"ollama-install-progress","sentFrom":["pull_ollama_model","import_vorsel_dovoz_model"]}])");
    // A command names only events of the list.
    for (auto const& spec : command_table())
        for (auto event : spec.sends)
            EXPECT_NE(std::ranges::find(event_names::all, event), event_names::all.end()) << spec.name;
}
