/*
 * Holds the command contract, a JSON document, to the command table and to literal descriptions of
 * arguments, records, answers and event payloads. Each contract test builds the document afresh
 * and finds entries by name through small lookups that return null or a marker text when nothing
 * matches. The last test leaves the contract aside and runs a hand-built command through the
 * dispatcher, with a handler that emits one event, to show that the events a row declares decide
 * what reaches the sink.
 */
#include "app/command_contract.h"
#include "app/commands.h"
#include "downloader/download_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using namespace dovoz;

namespace {

// The pointer leads into the contract passed in, so callers keep that contract in a local variable
// for as long as they use the entry. Null means no command has the name, and they assert on that
// before dereferencing.
OrderedJson const* command_entry(OrderedJson const& contract, std::string const& name)
{
    for (auto const& entry : contract["commands"])
        if (entry["name"] == name)
            return &entry;
    return nullptr;
}

// Answers ok whatever becomes of the event, so when a call with this handler fails, the failure
// comes from the dispatching code around it.
Result<OrderedJson> emit_one_download_event(CommandInvocation& call)
{
    DownloadProgressEvent progress;
    progress.model_id = "m";
    progress.status = "starting";
    emit(call.events, download_progress_event, progress);
    return OrderedJson { { "ok", true } };
}

} // namespace

TEST(CommandContract, lists_every_command_of_the_table_in_order_with_unique_argument_keys)
{
    auto contract = command_contract();
    auto table = command_table();
    // Has to stop the test on a mismatch, because the loop below indexes the contract with
    // positions taken from the table.
    ASSERT_EQ(contract["commands"].size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        auto const& entry = contract["commands"][i];
        EXPECT_EQ(entry["name"], std::string(table[i].name));
        // Made anew for each command: two commands may share a key, but a key repeated within one
        // command makes the insert report false.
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
    // The comparison is of compact text, so the order of the arguments, the order of keys inside
    // each argument and the presence of every attribute count. An argument written with "optional"
    // before "type" would fail even though it means the same.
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

TEST(CommandContract, names_each_record_with_its_fields_and_each_answer_and_payload_by_its_record)
{
    auto contract = command_contract();
    // The return type is spelled out because the two returns, a pointer and nullptr, would
    // otherwise deduce different types and not compile.
    auto record = [&](std::string const& name) -> OrderedJson const* {
        for (auto const& entry : contract["records"])
            if (entry["name"] == name)
                return &entry;
        return nullptr;
    };
    auto const* settings = record("AppSettings");
    ASSERT_NE(settings, nullptr);
    // Gives the text "none" for an unknown key, so a missing field shows up as a readable mismatch
    // in the expectation.
    auto field = [&](OrderedJson const& in, std::string const& key) {
        for (auto const& entry : in["fields"])
            if (entry["key"] == key)
                return to_compact_json(entry);
        return std::string("none");
    };
    EXPECT_EQ(field(*settings, "theme"), R"({"key":"theme","type":"enum","enum":"ThemePreference","optional":false})");
    EXPECT_EQ(field(*settings, "privacy"), R"({"key":"privacy","type":"record","record":"PrivacySettings","optional":false})");
    // Nullable and optional are separate marks: this field carries both, while the privacy record
    // above is only stated as not optional.
    EXPECT_EQ(field(*settings, "third_party_consent"),
        R"({"key":"third_party_consent","type":"record","record":"ThirdPartyConsent","nullable":true,"optional":true})");
    EXPECT_EQ(field(*settings, "applied_channel_updates"),
        R"({"key":"applied_channel_updates","type":"map","value":{"type":"record","record":"AppliedChannelUpdate"},"optional":true})");
    // Every record a field names is described too.
    for (auto const& entry : contract["records"])
        for (auto const& described : entry["fields"])
            if (described.contains("record")) {
                EXPECT_NE(record(described["record"].get<std::string>()), nullptr) << described["record"];
            }

    auto const* get_settings = command_entry(contract, "get_settings");
    ASSERT_NE(get_settings, nullptr);
    EXPECT_EQ(to_compact_json((*get_settings)["answer"]), R"({"type":"record","record":"AppSettings"})");
    for (auto const& event : contract["events"])
        EXPECT_EQ(event["payload"]["type"], "record") << event["name"];
}

TEST(CommandContract, an_event_its_row_does_not_declare_fails_the_call_and_never_reaches_the_page)
{
    struct Case {
        bool declared;
        char const* answer;
    };
    // The handler is the same in both rows; only the declaration in the spec differs, so it alone
    // accounts for the different answers.
    for (auto const& [declared, answer] : std::vector<Case> {
             { true, R"({"ok":true})" },
             { false,
                 "Command probe sent the event \"download-progress\", which its row of the command table does not declare" },
         }) {
        CommandSpec spec { .name = "probe", .kind = CommandKind::Main };
        if (declared)
            spec.sends = { sends(download_progress_event) };
        spec.handler = handled_by<emit_one_download_event>();
        RecordingEventSink events;
        Runtime runtime;
        // The spec is passed straight to run, so the probe needs no place in the command table.
        // The state is null because its handler only uses the event sink.
        auto outcome = Dispatcher::run(spec, nullptr, events, runtime, Json::object());
        EXPECT_EQ(outcome.ok, declared);
        EXPECT_EQ(outcome.ok ? to_compact_json(outcome.value) : outcome.error, answer);
        // The failed answer alone would not show that the event was held back; the count of zero
        // in the sink does.
        EXPECT_EQ(events.events().size(), declared ? 1U : 0U);
    }
}
