/*
 * Tests the command table and the path a call takes from its name to its answer. A name is looked
 * up exactly, its arguments are decoded from JSON by the row's description, and only then does the
 * handler run. Most tests use the call helpers, which run one command synchronously on an empty
 * application state, so an answer about the state not being ready proves that decoding succeeded.
 * The last test goes through a Dispatcher object instead, to see on which thread and when each
 * kind of command answers.
 */
#include "app/benchmark_report.h"
#include "app/commands.h"
#include "app/product_identity.h"
#include "engine/local_agent_chat.h"

#include "support/golden.h"
#include "support/command_answer_text.h"

#include <gtest/gtest.h>

#include <set>

using namespace dovoz;
using dovoz::testing::answer_text;
using dovoz::testing::read_golden;

namespace {


// Each call gets its own runtime, sink and empty state, so nothing carries over between calls.
// Going through run rather than dispatch returns the answer directly, for task commands as well.
// The name has to be in the table, since the spec is dereferenced right after the lookup.
CommandAnswer call(std::string const& name, CommandPayload payload)
{
    Runtime runtime;
    NullEventSink events;
    auto const* spec = find_command(name);
    EXPECT_NE(spec, nullptr) << name;
    return Dispatcher::run(*spec, std::make_shared<AppState>(), events, runtime, payload);
}

// The text must be valid JSON, because the parse result is released without a check. Wrapping the
// value in CommandPayload selects the overload above.
CommandAnswer call(std::string const& name, char const* args_json)
{
    return call(name, CommandPayload { parse_json_strict(args_json).release_value() });
}

} // namespace

// These totals are pinned on purpose: adding, removing or reclassifying a command means updating
// them here. The kinds add up as 18 + 31 = 49, and 49 - 45 leaves four commands that run without
// the application state.
TEST(CommandTable, holds_the_49_names_with_18_main_and_31_task_commands)
{
    auto table = command_table();
    EXPECT_EQ(table.size(), 49u);
    std::set<std::string_view> names;
    int main_count = 0;
    int state_count = 0;
    int event_count = 0;
    for (auto const& spec : table) {
        names.insert(spec.name);
        // A true comparison adds 1 and a false one adds 0, so the sums count the matching rows.
        main_count += spec.kind == CommandKind::Main;
        state_count += spec.needs_state;
        event_count += !spec.sends.empty();
    }
    // The set drops repeats, so a size equal to the table's means no name occurs twice; one
    // duplicate would leave 48.
    EXPECT_EQ(names.size(), 49u);
    EXPECT_EQ(main_count, 18);
    EXPECT_EQ(state_count, 45);
    EXPECT_EQ(event_count, 5);
}

TEST(CommandTable, names_match_exactly)
{
    EXPECT_NE(find_command("get_app_identity"), nullptr);
    // Covers a trailing space, two changes of case, a mere prefix and the empty name: the lookup
    // neither trims, folds case nor matches partially.
    for (auto const* name : { "get_app_identity ", "GET_APP_IDENTITY", "Get_app_identity", "get_app", "" })
        EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
    EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
}

TEST(IdentityDocuments, answer_their_golden_documents_byte_for_byte_on_every_call)
{
    for (auto const& [command, golden] : { std::pair { "get_app_identity", "app_identity.json" },
             std::pair { "get_benchmark_report", "benchmark_report.json" } }) {
        auto first = call(command, "{}");
        // The second call runs on a fresh state and runtime, so equal text also rules out anything
        // that varies from call to call, such as a clock reading.
        auto second = call(command, "{}");
        ASSERT_TRUE(first.ok) << answer_text(first);
        EXPECT_EQ(answer_text(first), read_golden("app/golden/" + std::string(golden)));
        EXPECT_EQ(answer_text(first), answer_text(second));
    }
}

TEST(IdentityDocuments, their_records_round_trip_through_a_strict_read)
{
    // The parameter is a const reference, so const and reference are stripped to get the plain
    // record type that the read needs as its template argument.
    auto const round_trip = [](auto const& record) {
        using Record = std::remove_cvref_t<decltype(record)>;
        auto read = read_record<Record>(to_generic(write_record(record)), ReadRule::Strict);
        ASSERT_TRUE(read.is_ok()) << read.error_text();
        EXPECT_EQ(read.value(), record);
    };
    // Each text is filled and different from the others, so a field that was dropped or swapped
    // with its neighbour on the way would make the records unequal. The accented letter takes
    // non-ASCII text along the same route.
    round_trip(AppIdentity { "c", "a", "agent", "guard", "stage", "t\u00e9", "9.9.9", true });
    // The built report holds values and nulls in its rows; the one zero moves off its default.
    auto report = benchmark_report();
    report.agent_benchmark.critical_automated_failures = 2;
    round_trip(report);
}

TEST(ArgumentDecoding, refuses_missing_and_ill_typed_arguments_with_the_shell_texts)
{
    struct Case {
        char const* command;
        char const* args;
        char const* error;
    };
    // Arguments are found by exact key in an object: a positional array such as [true] counts as a
    // missing key, and model_name does not stand in for modelName. Nothing is converted either, so
    // the string "true" is refused where a boolean is expected. A required argument of any JSON
    // type, such as arguments, must still be present.
    for (auto const& [command, args, error] : std::vector<Case> {
             { "list_model_artifacts", "{}",
                 "invalid args `verifyHashes` for command `list_model_artifacts`: command list_model_artifacts missing "
                 "required key verifyHashes" },
             { "list_model_artifacts", R"({"verifyHashes":"true"})",
                 "invalid args `verifyHashes` for command `list_model_artifacts`: invalid type: string \"true\", "
                 "expected a boolean" },
             { "list_model_artifacts", "[true]",
                 "invalid args `verifyHashes` for command `list_model_artifacts`: command list_model_artifacts missing "
                 "required key verifyHashes" },
             { "select_security_model", R"({"model_name":"x","thirdPartyConsentAccepted":true})",
                 "invalid args `modelName` for command `select_security_model`: command select_security_model missing "
                 "required key modelName" },
             { "select_security_model", R"({"modelName":5})",
                 "invalid args `modelName` for command `select_security_model`: invalid type: integer `5`, expected a "
                 "string" },
             { "detect_ollama", R"({"endpointOverride":false})",
                 "invalid args `endpointOverride` for command `detect_ollama`: invalid type: boolean `false`, expected "
                 "a string" },
             { "execute_approved_read_tool", R"({"toolName":"x","explicitUserClick":true})",
                 "invalid args `arguments` for command `execute_approved_read_tool`: command execute_approved_read_tool "
                 "missing required key arguments" },
             { "save_settings", R"({"settings":[]})",
                 "invalid args `settings` for command `save_settings`: invalid type: sequence, expected a map" },
         }) {
        auto answer = call(command, args);
        EXPECT_FALSE(answer.ok) << command << " " << args;
        EXPECT_EQ(answer_text(answer), error) << command << " " << args;
    }
}

TEST(ArgumentDecoding, optional_arguments_accept_null_or_absence_and_any_json_accepts_null)
{
    // These pass decoding and reach the handler, which finds no services in an empty state.
    for (auto const& [command, args] : std::vector<std::pair<char const*, char const*>> {
             { "check_all_updates", "{}" },
             { "check_all_updates", R"({"endpointOverride":null})" },
             { "apply_channel_update_cmd", R"({"channel":"c","autoOpen":null,"extra":1})" },
         }) {
        // The third row also shows that an unknown key, here extra, is ignored rather than
        // refused.
        auto answer = call(command, args);
        EXPECT_EQ(answer_text(answer), "The application state is not ready.") << args;
    }
    // Null arguments decode and reach the handler, which refuses without a click.
    EXPECT_EQ(answer_text(call("execute_approved_read_tool", R"({"toolName":"t","arguments":null,"explicitUserClick":false})")),
        "Autonomous tool execution is disabled in Developer Preview; explicit user trigger is required.");
}

TEST(ArgumentDecoding, reads_each_argument_once_into_its_type_and_records_into_their_structs)
{
    auto const* spec = find_command("run_protected_agent_chat");
    ASSERT_NE(spec, nullptr);
    // Decodes without running the handler, so the typed values can be looked at directly.
    auto decoded = decode_arguments(*spec,
        parse_json_strict(R"({"requestId":"r1","history":[{"role":"user","content":"hi"}],)"
                          R"("providerId":"built_in","providerModel":"m","includeTools":true,"approvalChallengeId":null})")
            .release_value());
    ASSERT_FALSE(decoded.is_error()) << decoded.error_text();
    auto& args = decoded.value();
    EXPECT_EQ(args.text("requestId"), "r1");
    EXPECT_TRUE(args.boolean("includeTools"));
    // An explicit null for an optional argument reads as no value, the same as leaving the key
    // out.
    EXPECT_EQ(args.optional_text("approvalChallengeId"), std::nullopt);
    EXPECT_EQ(args.take_record<std::vector<AgentChatTurn>>("history"),
        (std::vector<AgentChatTurn> { { "user", "hi" } }));
    // A key the table does not give the command is the handler's fault, and
    // the dispatcher answers it as a failed command.
    EXPECT_THROW((void)args.text("history_json"), std::logic_error);
    // Here the key exists but holds text, so asking for a boolean fails on the stored type, a
    // different exception from that for an unknown key.
    EXPECT_THROW((void)args.boolean("requestId"), std::bad_variant_access);
}

TEST(ArgumentDecoding, a_bytes_payload_fails_every_argument)
{
    // The payload carries no keys at all, so the error names the command's modelId argument and
    // says that bytes arrived instead of a value.
    auto answer = call("verify_model_checksum", CommandPayload { RawBytesPayload {} });
    EXPECT_EQ(answer_text(answer),
        "invalid args `modelId` for command `verify_model_checksum`: command verify_model_checksum expected a value "
        "for key modelId but the IPC call used a bytes payload");
    // A command without arguments has nothing to fail.
    EXPECT_TRUE(call("get_app_identity", CommandPayload { RawBytesPayload {} }).ok);
}

TEST(Dispatcher, runs_main_commands_before_returning_and_task_commands_on_the_runtime)
{
    Runtime runtime;
    auto events = std::make_shared<NullEventSink>();
    // The state comes from a callback rather than a fixed object; here the callback hands out a
    // new empty state whenever it is called.
    Dispatcher dispatcher([] { return std::make_shared<AppState>(); }, runtime, events);

    std::optional<CommandAnswer> main_answer;
    EXPECT_TRUE(dispatcher.dispatch("get_app_identity", Json::object(), [&](CommandAnswer a) { main_answer = a; }));
    // Checked right after dispatch returns, with no waiting, so the callback must already have run
    // by then.
    ASSERT_TRUE(main_answer.has_value());
    EXPECT_TRUE(main_answer->ok);

    // The future blocks until the callback has delivered both the answer and its thread, so the
    // locals captured by reference stay alive until they have been used.
    std::promise<std::pair<CommandAnswer, std::thread::id>> task_answer;
    EXPECT_TRUE(dispatcher.dispatch("auth_get_status", Json::object(),
        [&](CommandAnswer a) { task_answer.set_value({ a, std::this_thread::get_id() }); }));
    auto [answer, thread] = task_answer.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id());
    // An empty state reaches the handler, which refuses it.
    EXPECT_EQ(answer_text(answer), "The application state is not ready.");

    // For an unknown name the return value is the only signal: the callback is never called, so a
    // caller waiting for it alone would wait forever.
    bool answered = false;
    EXPECT_FALSE(dispatcher.dispatch("no_such_command", Json::object(), [&](CommandAnswer) { answered = true; }));
    EXPECT_FALSE(answered);
}
