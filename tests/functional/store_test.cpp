/*
 * Sends commands to a running harness and checks both the replies and the files they leave in the
 * data folder, for settings, the activity log and conversations. The fixture's helpers split the
 * calls by expected outcome: one returns the value of a call that must succeed, one the error text
 * of a call that must fail, and one the reply body before any parsing. Where a test writes a file
 * by hand, it stops the harness first and starts it again afterwards, so that the new process
 * loads what was written. Restarts also show what survives on disk.
 */
#include "platform/crypto.h"
#include "store/activity_entry.h"
#include "store/settings.h"
#include "support/harness_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

class StoreCommands : public HarnessInFreshHome {
protected:
    // Expects a normal exit with status 0 and then drops the process object. Until start() is
    // called, harness is null and the helpers below must not be used.
    void stop()
    {
        EXPECT_EQ(harness->close_stdin_and_wait(), 0);
        harness.reset();
    }

    // The exact reply text, to check key order and layout.
    std::string raw(std::string const& command, Json const& args = Json::object())
    {
        httplib::Client client("127.0.0.1", harness->port());
        Json body { { "cmd", command }, { "args", args } };
        auto reply = client.Post("/invoke", { { "X-Bridge-Key", harness->key() } }, body.dump(), "application/json");
        EXPECT_TRUE(reply);
        // A result without a response is false and must not be dereferenced. EXPECT_TRUE lets the
        // code run on, so the empty string stands in for the body.
        return reply ? reply->body : std::string();
    }

    // A refusal is recorded but doesn't stop the test. A null value is a valid success, as the
    // clear and delete commands show.
    Json ok(std::string const& command, Json const& args = Json::object())
    {
        auto reply = harness->invoke(command, args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.error;
        return reply.value;
    }

    std::string error(std::string const& command, Json const& args)
    {
        auto reply = harness->invoke(command, args);
        EXPECT_FALSE(reply.ok) << command;
        return reply.error;
    }
};

Json conversation_with(std::string const& title, std::string const& content)
{
    // Optional message keys left out: they come back as null.
    Json message { { "id", "m1" }, { "role", "user" }, { "content", content }, { "timestamp_ms", 1700000000100 },
        { "withheld", false }, { "proposals", Json::array() } };
    // The id is fixed, so saving a second conversation from here replaces the first one instead of
    // adding to the list.
    return Json { { "id", "conv-1" }, { "title", title }, { "created_at_ms", 1700000000000 },
        { "updated_at_ms", 1700000000500 }, { "messages", Json::array({ message }) } };
}

} // namespace

TEST_F(StoreCommands, settings_round_trip_with_defaults_and_the_consent_rule)
{
    // Comparing the text rather than parsed values also fixes the key order of the reply.
    EXPECT_EQ(raw("get_settings"), "{\"ok\":true,\"value\":" + to_compact_text(AppSettings::defaults()) + "}");
    // Reading the defaults must not create the file. The check after the refused save relies on
    // this.
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "settings.json"));

    auto settings = ok("get_settings");
    settings["theme"] = "light";
    // Telemetry is asked for here and comes back off in the reply. Later comparisons therefore use
    // the returned record, not the copy that was sent.
    settings["privacy"]["telemetry_enabled"] = true;
    settings["privacy"]["retention_days"] = 3;
    settings["ollama_endpoint"] = "http://10.0.0.5:11434";
    // A key the record does not declare is refused, not passed over.
    auto with_unknown = settings;
    with_unknown["unknown_key"] = Json::array();
    EXPECT_EQ(error("save_settings", { { "settings", with_unknown } }),
        "invalid args `settings` for command `save_settings`: unknown field `unknown_key` in AppSettings");
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "settings.json"));
    auto saved = ok("save_settings", { { "settings", settings } });
    EXPECT_EQ(saved["privacy"]["telemetry_enabled"], false);
    EXPECT_EQ(saved["theme"], "light");
    EXPECT_EQ(ok("get_settings"), saved);
    struct stat info {};
    ASSERT_EQ(::stat((data_dir() / "settings.json").c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions: 0100600 & 0777 gives 0600,
    // so only the owner can read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another guard model needs the consent, which only the selection command gives.
    auto other = saved;
    other["active_security_model"] = "acme-guard";
    EXPECT_EQ(error("save_settings", { { "settings", other } }),
        "Switching away from Vorsel Doror 4B requires accepting the Third-Party Security Model Warning.");
    EXPECT_EQ(error("select_security_model", { { "modelName", "acme-guard" }, { "thirdPartyConsentAccepted", false } }),
        "You must accept the Third-Party Security Model Warning before switching away from Vorsel Doror 4B.");
    // The spaces around the name are deliberate: the stored name comes back trimmed.
    auto selected = ok("select_security_model", { { "modelName", " acme-guard " }, { "thirdPartyConsentAccepted", true } });
    EXPECT_EQ(selected["active_security_model"], "acme-guard");
    EXPECT_EQ(selected["third_party_consent"]["model_name"], "acme-guard");
    EXPECT_EQ(selected["third_party_consent"]["warning_acknowledged"], true);

    // The record survives a restart exactly.
    stop();
    start();
    EXPECT_EQ(ok("get_settings"), selected);
    // The way back to the default guard model needs no consent, and it clears the consent given
    // for the other one.
    auto back = ok("select_security_model", { { "modelName", "vorsel-guard-4b" }, { "thirdPartyConsentAccepted", false } });
    EXPECT_TRUE(back["third_party_consent"].is_null());

    // Argument errors come from the record's own rules, before anything runs.
    auto broken = back;
    broken.erase("privacy");
    EXPECT_EQ(error("save_settings", { { "settings", broken } }),
        "invalid args `settings` for command `save_settings`: missing field `privacy` in AppSettings");
    broken = back;
    broken["theme"] = "Dark";
    EXPECT_EQ(error("save_settings", { { "settings", broken } }),
        "invalid args `settings` for command `save_settings`: field `theme` in AppSettings: unknown variant `Dark`, "
        "expected one of `dark`, `light`, `system`");
    // Each broken copy starts again from the good record, so it holds one fault and the message
    // can have only one cause.
    broken = back;
    broken["ollama_endpoint"] = "127.0.0.1:11434";
    EXPECT_EQ(error("save_settings", { { "settings", broken } }), "Invalid Ollama URL format");
    // None of the three refused saves changed the stored record.
    EXPECT_EQ(ok("get_settings"), back);
}

TEST_F(StoreCommands, log_entries_chain_verify_prune_and_clear_and_an_edit_breaks_the_chain)
{
    // The fixture has already started a harness. It must be gone before the log file is written,
    // or it would not load these entries.
    stop();
    // Three entries as the pipeline would have left them, the first past the retention.
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count();
    auto array = OrderedJson::array();
    std::string previous(kActivityGenesisHash);
    for (std::int64_t i = 0; i < 3; ++i) {
        SecurityActivityEntry entry;
        entry.id = uuid_v4();
        entry.seq = i + 1;
        // The first entry is 8 * 86,400,000 = 691,200,000 ms old. The other two get now - 999 and
        // now - 998, well inside the retention and in rising order.
        entry.timestamp_ms = i == 0 ? now - 8 * 86'400'000LL : now - 1000 + i;
        entry.stage = "ingress";
        entry.security_model = "vorsel-guard-4b";
        entry.is_default_dovoz = true;
        entry.recommendation = "ALLOW";
        entry.final_action = "ALLOW";
        entry.prompt_sha256 = sha256_hex("prompt");
        entry.summary_preview = "[Content hidden by privacy default | 6 chars | 0 PII flags]";
        entry.prev_hash = previous;
        // The hash is taken last, once every other field is set. A field changed after this point
        // would make the entry fail verification.
        entry.entry_hash = compute_entry_hash(entry);
        previous = entry.entry_hash;
        array.push_back(to_json(entry));
    }
    std::filesystem::create_directories(data_dir());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // harness starts.
    std::ofstream(data_dir() / "activity_logs.json") << to_pretty_json(array);
    start();

    auto listed = ok("list_activity_logs");
    // Three entries went in and the expired one is gone. The survivors, written with seq 2 and 3,
    // come back newest first and renumbered as 2 and 1. The older one now links to the genesis
    // hash, so pruning rebuilds the chain and it still verifies.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["seq"], 2);
    EXPECT_EQ(listed[1]["seq"], 1);
    EXPECT_EQ(listed[1]["prev_hash"], std::string(kActivityGenesisHash));
    EXPECT_EQ(ok("verify_audit_chain"), true);
    // Keys in the record's order.
    EXPECT_EQ(raw("list_activity_logs").rfind("{\"ok\":true,\"value\":[{\"id\":", 0), 0u);

    // A hand edit of a hashed field shows after a restart.
    stop();
    auto stored = Json::parse(read_text(data_dir() / "activity_logs.json"));
    // The entry_hash stays as it was, computed over ALLOW, so it no longer fits the entry.
    stored[0]["final_action"] = "BLOCK";
    std::ofstream(data_dir() / "activity_logs.json", std::ios::trunc) << stored.dump(2);
    start();
    EXPECT_EQ(ok("verify_audit_chain"), false);

    EXPECT_TRUE(ok("clear_activity_logs").is_null());
    EXPECT_EQ(ok("list_activity_logs"), Json::array());
    // Clearing writes an empty array rather than removing the file. An empty chain verifies, even
    // after a broken one.
    EXPECT_EQ(read_text(data_dir() / "activity_logs.json"), "[]");
    EXPECT_EQ(ok("verify_audit_chain"), true);
}

TEST_F(StoreCommands, conversations_save_list_and_delete_with_redaction)
{
    auto content = std::string("Mail me at priya.sharma@gmail.com, card 4111 1111 1111 1111.");
    auto saved = ok("save_conversation", { { "conversation", conversation_with("Ask priya.sharma@gmail.com", content) } });
    EXPECT_EQ(saved["title"], "Ask [EMAIL_REDACTED]");
    EXPECT_EQ(saved["messages"][0]["content"], "Mail me at [EMAIL_REDACTED], card [CREDIT_CARD_REDACTED].");
    EXPECT_TRUE(saved["messages"][0]["model"].is_null());
    // The listing equals the reply to the save, so the reply already shows the redacted form that
    // is kept.
    EXPECT_EQ(ok("list_conversations"), Json::array({ saved }));
    auto on_disk = read_text(data_dir() / "conversations.json");
    // The file is searched as well, since a clean reply alone would not show that the original
    // text stayed off the disk.
    EXPECT_EQ(on_disk.find("priya.sharma"), std::string::npos);
    EXPECT_EQ(on_disk.find("4111"), std::string::npos);

    // With sensitive prompts allowed the text is kept as sent.
    auto settings = ok("get_settings");
    settings["privacy"]["store_sensitive_prompts"] = true;
    ok("save_settings", { { "settings", settings } });
    auto kept = ok("save_conversation", { { "conversation", conversation_with("t", content) } });
    EXPECT_EQ(kept["messages"][0]["content"], content);
    // Still one conversation, because the second save had the same id and replaced the redacted
    // copy.
    EXPECT_EQ(ok("list_conversations").size(), 1u);

    EXPECT_EQ(error("save_conversation", { { "conversation", Json { { "id", "x" } } } }),
        "invalid args `conversation` for command `save_conversation`: missing field `title` in ChatConversation");
    EXPECT_TRUE(ok("delete_conversation", { { "conversationId", "conv-1" } }).is_null());
    EXPECT_EQ(ok("list_conversations"), Json::array());
    EXPECT_EQ(read_text(data_dir() / "conversations.json"), "[]");
}
