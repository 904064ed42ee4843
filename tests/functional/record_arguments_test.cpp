/*
 * Sends records with one deliberate mistake to the commands that take them, and checks both the
 * exact refusal text and that the data folder stays as it was. Valid settings and a conversation
 * are saved first and the folder is snapshotted. Each case then builds a valid record, spoils it
 * and pairs the call with its expected error. The folder is compared once, after the last case, so
 * the cases share one harness and one state on disk.
 */
#include "support/harness_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

// Every file under the folder with its bytes.
std::map<std::string, std::string> snapshot(std::filesystem::path const& folder)
{
    // Keyed by path, so comparing two snapshots catches added, removed and changed files whatever
    // order the directory walk takes.
    std::map<std::string, std::string> files;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        // An empty file inserts nothing and sets the stream's failbit, but `str()` still returns
        // an empty string, so the file keeps its entry.
        bytes << in.rdbuf();
        // Relative to the folder: `/h/data/a/b.json` under `/h/data` is stored as `a/b.json`.
        files[entry.path().lexically_relative(folder).string()] = bytes.str();
    }
    return files;
}

class RecordArguments : public HarnessInFreshHome {
protected:
    // Uses EXPECT because GoogleTest's ASSERT macros need a function returning void; after a
    // failure the caller still gets `reply.value` and goes on.
    Json ok(std::string const& command, Json const& args)
    {
        auto reply = harness->invoke(command, args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.error;
        return reply.value;
    }
};

// A complete record, so that a case's refusal comes from its one change and not from something
// left out here.
Json firebase_config()
{
    return Json { { "project_id", "demo-p" }, { "api_key", "k" }, { "auth_domain", "d.example" }, { "app_id", "1:2:web:3" },
        { "google_client_id", "" }, { "google_client_secret", "" } };
}

// Holds exactly one message, which is why the errors for nested messages speak of `item 0`.
Json conversation()
{
    Json message { { "id", "m1" }, { "role", "user" }, { "content", "hi" }, { "timestamp_ms", 1700000000100 },
        { "withheld", false }, { "proposals", Json::array() } };
    return Json { { "id", "conv-1" }, { "title", "t" }, { "created_at_ms", 1700000000000 },
        { "updated_at_ms", 1700000000500 }, { "messages", Json::array({ message }) } };
}

// Has no `tool_name`, yet the case that drops `surface` expects only `surface` to be reported as
// missing.
Json classify_input() { return Json { { "task", "t" }, { "surface", "s" }, { "role", "r" }, { "text", "x" } }; }

// Only the history varies between the cases, so the other arguments stay fixed and the refusal has
// to name `history`.
Json agent_call(Json history)
{
    return Json { { "requestId", "r1" }, { "history", std::move(history) }, { "providerId", "built_in" },
        { "providerModel", "m" }, { "includeTools", false } };
}

} // namespace

TEST_F(RecordArguments, a_bad_record_is_refused_naming_its_key_and_record_and_changes_nothing_on_disk)
{
    // Something of each kind on disk first, so a write would show.
    auto settings = ok("get_settings", Json::object());
    settings["theme"] = "light";
    // The reply, not the record sent, becomes the base for the settings cases and the value the
    // final check expects.
    settings = ok("save_settings", { { "settings", settings } });
    ok("save_conversation", { { "conversation", conversation() } });
    auto const before = snapshot(data_dir());
    // Makes sure the snapshot really covers the saved settings; otherwise an unchanged folder
    // would prove little.
    ASSERT_TRUE(before.contains("settings.json"));

    struct Case {
        char const* command;
        // Called only when the case runs, so each call gets a freshly built record.
        std::function<Json()> args;
    };
    // The returned lambda outlives this call, so it copies `change` and the settings instead of
    // referring to them. It alters a further copy, `record`, which keeps one case's mistake out of
    // the others.
    auto with_settings = [&](std::function<void(Json&)> change) {
        return [=] {
            auto record = settings;
            change(record);
            return Json { { "settings", record } };
        };
    };
    auto with_config = [](std::function<void(Json&)> change) {
        return [=] {
            auto record = firebase_config();
            change(record);
            return Json { { "config", record } };
        };
    };
    auto with_conversation = [](std::function<void(Json&)> change) {
        return [=] {
            auto record = conversation();
            change(record);
            return Json { { "conversation", record } };
        };
    };
    auto with_input = [](std::function<void(Json&)> change) {
        return [=] {
            auto record = classify_input();
            change(record);
            return Json { { "input", record } };
        };
    };
    // The prefixes name the argument and the command; a case adds the path to the fault. Dropping
    // `theme` gives "invalid args `settings` for command `save_settings`: missing field `theme` in
    // AppSettings".
    std::string const settings_error = "invalid args `settings` for command `save_settings`: ";
    std::string const config_error = "invalid args `config` for command `auth_save_firebase_config`: ";
    std::string const conversation_error = "invalid args `conversation` for command `save_conversation`: ";
    std::string const input_error = "invalid args `input` for command `inspect_security_payload`: ";
    std::string const history_error = "invalid args `history` for command `run_protected_agent_chat`: ";
    // The cases cover unknown fields, missing fields and values of the wrong type, at the top
    // level and nested. A nested fault is named from the outside in: `privacy` in AppSettings
    // first, then `retentionDays` in PrivacySettings.
    std::vector<std::pair<Case, std::string>> cases {
        { { "save_settings", with_settings([](Json& s) {
               // The rename leaves the record with an unknown field and without a required one;
               // the expected error names the unknown field, so that check has to win.
               s["onboardingCompleted"] = s["onboarding_completed"];
               s.erase("onboarding_completed");
           }) },
            settings_error + "unknown field `onboardingCompleted` in AppSettings (did you mean `onboarding_completed`?)" },
        { { "save_settings", with_settings([](Json& s) { s["ollamaEndpoint"] = "http://127.0.0.1:1"; }) },
            settings_error + "unknown field `ollamaEndpoint` in AppSettings (did you mean `ollama_endpoint`?)" },
        { { "save_settings", with_settings([](Json& s) { s["inspect_responses"] = "yes"; }) },
            settings_error + "field `inspect_responses` in AppSettings: invalid type: string \"yes\", expected a boolean" },
        { { "save_settings", with_settings([](Json& s) { s.erase("theme"); }) },
            settings_error + "missing field `theme` in AppSettings" },
        { { "save_settings", with_settings([](Json& s) { s["privacy"] = nullptr; }) },
            settings_error + "field `privacy` in AppSettings: invalid type: null, expected a map" },
        { { "save_settings", with_settings([](Json& s) { s["privacy"]["retentionDays"] = 1; }) },
            settings_error
                + "field `privacy` in AppSettings: unknown field `retentionDays` in PrivacySettings (did you mean "
                  "`retention_days`?)" },
        { { "auth_save_firebase_config", with_config([](Json& c) { c["projectId"] = "other"; }) },
            config_error + "unknown field `projectId` in FirebaseConfig (did you mean `project_id`?)" },
        { { "auth_save_firebase_config", with_config([](Json& c) { c.erase("api_key"); }) },
            config_error + "missing field `api_key` in FirebaseConfig" },
        { { "auth_save_firebase_config", with_config([](Json& c) { c["app_id"] = nullptr; }) },
            config_error + "field `app_id` in FirebaseConfig: invalid type: null, expected a string" },
        { { "save_conversation", with_conversation([](Json& c) { c["title"] = Json::object(); }) },
            conversation_error + "field `title` in ChatConversation: invalid type: map, expected a string" },
        { { "save_conversation", with_conversation([](Json& c) { c["messages"][0]["withheld"] = nullptr; }) },
            conversation_error
                + "field `messages` in ChatConversation: item 0: field `withheld` in StoredChatMessage: invalid type: "
                  "null, expected a boolean" },
        { { "save_conversation", with_conversation([](Json& c) { c["messages"][0]["timestamp"] = 1; }) },
            conversation_error
                + "field `messages` in ChatConversation: item 0: unknown field `timestamp` in StoredChatMessage (did "
                  "you mean `timestamp_ms`?)" },
        { { "inspect_security_payload", with_input([](Json& i) { i["toolName"] = "t"; }) },
            input_error + "unknown field `toolName` in DovozClassifyInput (did you mean `tool_name`?)" },
        { { "inspect_security_payload", with_input([](Json& i) { i.erase("surface"); }) },
            input_error + "missing field `surface` in DovozClassifyInput" },
        { { "run_protected_agent_chat",
              [] { return agent_call(Json::array({ Json { { "role", "user" }, { "contents", "hi" } } })); } },
            history_error + "item 0: unknown field `contents` in AgentChatTurn (did you mean `content`?)" },
        { { "run_protected_agent_chat", [] { return agent_call(Json::array({ Json { { "role", "user" } } })); } },
            history_error + "item 0: missing field `content` in AgentChatTurn" },
    };
    for (auto const& [call, error] : cases) {
        // The arguments are built here, and the checks below do not stop the loop, so one wrong
        // message does not hide the cases after it.
        auto reply = harness->invoke(call.command, call.args());
        EXPECT_FALSE(reply.ok) << call.command;
        EXPECT_EQ(reply.error, error);
    }
    // Taken before the next command is sent, so it shows only what the refused calls did to the
    // folder.
    EXPECT_EQ(snapshot(data_dir()), before);
    // Also asks the running harness, since a refused record might have changed its settings in
    // memory without reaching the disk.
    EXPECT_EQ(ok("get_settings", Json::object()), settings);
}
