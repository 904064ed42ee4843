/*
 * Exercises how a local store keeps chat conversations, by comparing what it returns with the raw
 * text of conversations.json. Two orders matter throughout: the file holds conversations in the
 * order they were first saved, while the listing runs from the latest update time to the earliest.
 * Tests that need a prepared file write it after the fixture has opened its store and then open a
 * second one, since the contents are read at opening. The remaining tests cover record parsing,
 * failed writes, a poisoned lock and the redaction applied while saving.
 */
#include "store_fixtures.h"

#include <gtest/gtest.h>

using namespace dovoz;
using namespace dovoz::testing;
using namespace dovoz::testing_support;

namespace {

// The fixture gives each test its own temporary directory and a store opened on a subdirectory of
// it, so no state passes between tests.
class Conversations : public ::testing::Test {
protected:
    void SetUp() override { store = open_store(root()); }

    std::filesystem::path root() const { return dir.path() / "data"; }
    std::filesystem::path file() const { return root() / "conversations.json"; }

    // Equal arguments build equal conversations, which lets a test rebuild the expected value
    // instead of keeping it. For example, ("a", 10) gives the title "Title a", creation time 1,
    // and one message "m1" stamped 10.
    static ChatConversation conversation(std::string id, std::int64_t updated, std::string content = "hello")
    {
        ChatConversation out;
        out.id = std::move(id);
        // Reads out.id because the parameter has already been moved from.
        out.title = "Title " + out.id;
        out.created_at_ms = 1;
        out.updated_at_ms = updated;
        StoredChatMessage message;
        message.id = "m1";
        message.role = "user";
        message.content = std::move(content);
        message.timestamp_ms = updated;
        out.messages.push_back(std::move(message));
        return out;
    }

    // Ids in listing order, as the store answers from its own state.
    std::vector<std::string> listed_ids()
    {
        std::vector<std::string> ids;
        for (auto const& item : store->list_conversations())
            ids.push_back(item.id);
        return ids;
    }

    // Ids in file order, bypassing the store. The file must exist and hold a JSON array of objects
    // with string ids; otherwise parsing or access throws and the test fails.
    std::vector<std::string> stored_ids()
    {
        std::vector<std::string> ids;
        for (auto const& item : Json::parse(read_text(file())))
            ids.push_back(item["id"].get<std::string>());
        return ids;
    }

    // Declared before the store so that it is destroyed after it: the store is released while its
    // directory object is still alive.
    TempDir dir;
    std::shared_ptr<LocalStore> store;
};

} // namespace

TEST_F(Conversations, new_ids_go_to_the_end_and_saved_ids_keep_their_place)
{
    ASSERT_TRUE(store->save_conversation(conversation("a", 10)).is_ok());
    ASSERT_TRUE(store->save_conversation(conversation("b", 30)).is_ok());
    ASSERT_TRUE(store->save_conversation(conversation("c", 20)).is_ok());
    EXPECT_EQ(stored_ids(), (std::vector<std::string> { "a", "b", "c" }));
    // Update times 10, 30 and 20 list as b (30), c (20), a (10), although the file keeps a, b, c.
    EXPECT_EQ(listed_ids(), (std::vector<std::string> { "b", "c", "a" }));

    // Raising a from 10 to 40 moves it to the front of the listing, while its place in the file
    // stays the same.
    auto again = conversation("a", 40, "second save");
    ASSERT_TRUE(store->save_conversation(again).is_ok());
    EXPECT_EQ(stored_ids(), (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_EQ(listed_ids(), (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_EQ(store->list_conversations()[0].messages[0].content, "second save");
    // Compares the whole text, so formatting and key order count as well as the values.
    EXPECT_EQ(read_text(file()), pretty_array(std::vector { again, conversation("b", 30), conversation("c", 20) }));

    // Drops the first store so that the three conversations can come only from the file.
    store.reset();
    EXPECT_EQ(open_store(root())->list_conversations().size(), 3u);
}

TEST_F(Conversations, equal_update_times_list_in_stored_order)
{
    for (auto const* id : { "x", "y", "z" })
        ASSERT_TRUE(store->save_conversation(conversation(id, 5)).is_ok());
    // A negative time is accepted and sorts after the three that share 5. Those three must keep
    // their saved order, so the sort may not reorder equal keys.
    ASSERT_TRUE(store->save_conversation(conversation("w", -5)).is_ok());
    EXPECT_EQ(listed_ids(), (std::vector<std::string> { "x", "y", "z", "w" }));
}

TEST_F(Conversations, duplicate_ids_in_the_file_save_the_first_and_delete_both)
{
    std::filesystem::create_directories(root());
    write_text(file(), pretty_array(std::vector { conversation("d", 1, "one"), conversation("e", 2),
                           conversation("d", 3, "two") }));
    // The fixture's store was opened before this file existed, so a new one is needed to load the
    // duplicates.
    store = open_store(root());
    ASSERT_TRUE(store->save_conversation(conversation("d", 4, "replaced")).is_ok());
    auto stored = Json::parse(read_text(file()));
    // Saving d replaces the match at index 0 and leaves the later one at index 2 with its old
    // content.
    EXPECT_EQ(stored[0]["messages"][0]["content"], "replaced");
    EXPECT_EQ(stored[2]["messages"][0]["content"], "two");

    // Deletion, unlike saving, applies to each match, so both d entries go and e remains.
    ASSERT_TRUE(store->delete_conversation("d").is_ok());
    EXPECT_EQ(stored_ids(), (std::vector<std::string> { "e" }));
}

TEST_F(Conversations, deleting_matches_the_id_exactly_and_always_rewrites)
{
    ASSERT_TRUE(store->save_conversation(conversation("keep", 1)).is_ok());
    // With the file gone, its return after the next call proves that a delete matching nothing
    // still writes the full list.
    std::filesystem::remove(file());
    // The leading space makes this a different id; trimming it would wrongly delete the
    // conversation.
    ASSERT_TRUE(store->delete_conversation(" keep").is_ok());
    EXPECT_EQ(stored_ids(), (std::vector<std::string> { "keep" }));
    ASSERT_TRUE(store->delete_conversation("keep").is_ok());
    EXPECT_EQ(read_text(file()), "[]");
}

TEST_F(Conversations, records_read_by_their_rules_and_write_every_key)
{
    // Holds an unknown key, leaves out the optional message keys and gives the arguments in z, a
    // order, so one input covers all three rules.
    auto text = R"({"id":"c","title":"t","created_at_ms":1,"updated_at_ms":2,"extra":true,"messages":[
        {"id":"m","role":"assistant","content":"hi","timestamp_ms":3,"withheld":false,
         "proposals":[{"name":"list_models","arguments":{"z":1,"a":[2.5,null]}}]}]})";
    auto read = read_record<ChatConversation>(Json::parse(text), ReadRule::Tolerant);
    ASSERT_TRUE(read.is_ok()) << read.error_text();
    auto saved = store->save_conversation(read.value());
    ASSERT_TRUE(saved.is_ok());
    // The unknown key is dropped, absent optional values are written as null, and keys inside
    // free-form JSON come out sorted, while record fields keep a fixed order.
    EXPECT_EQ(to_compact_json(to_json(saved.value())),
        R"({"id":"c","title":"t","created_at_ms":1,"updated_at_ms":2,"messages":[{"id":"m","role":"assistant",)"
        R"("content":"hi","timestamp_ms":3,"model":null,"provider":null,"final_action":null,"dovoz_model":null,)"
        R"("latency_ms":null,"withheld":false,"proposals":[{"arguments":{"a":[2.5,null],"z":1},"name":"list_models"}],)"
        R"("inspection_summary":null}]})");

    struct Case {
        char const* change; // A message key and its value, as JSON.
        char const* error;  // nullptr: reads.
    };
    // The numeric cases sit at the edges: -1 is below an unsigned latency, 1.0 is refused although
    // it is whole, and 9223372036854775808 is one past the largest signed 64-bit value. Error
    // texts name the path from the outer record down to the field.
    for (auto const& [change, error] : std::vector<Case> {
             { R"({"withheld":null})", "field `messages` in ChatConversation: item 0: field `withheld` in StoredChatMessage: invalid type: null, expected a boolean" },
             { R"({"latency_ms":-1})", "field `messages` in ChatConversation: item 0: field `latency_ms` in StoredChatMessage: invalid value: integer `-1` is out of range" },
             { R"({"latency_ms":1.0})", "field `messages` in ChatConversation: item 0: field `latency_ms` in StoredChatMessage: invalid type: floating point `1.0`, expected an integer" },
             { R"({"timestamp_ms":9223372036854775808})", "field `messages` in ChatConversation: item 0: field `timestamp_ms` in StoredChatMessage: invalid value: integer `9223372036854775808` is out of range" },
             { R"({"proposals":{}})", "field `messages` in ChatConversation: item 0: field `proposals` in StoredChatMessage: invalid type: map, expected a sequence" },
             { R"({"model":null,"inspection_summary":{"b":1,"a":2}})", nullptr },
         }) {
        // Parsed afresh for each case so that one change does not carry into the next.
        auto value = Json::parse(text);
        // Overwrites just the keys named in the change; the rest of the message stays valid, so
        // the error can come from nothing else.
        value["messages"][0].update(Json::parse(change));
        auto outcome = read_record<ChatConversation>(value, ReadRule::Tolerant);
        if (error) {
            ASSERT_TRUE(outcome.is_error()) << change;
            EXPECT_EQ(outcome.error_text(), error);
        } else {
            ASSERT_TRUE(outcome.is_ok()) << outcome.error_text();
            EXPECT_NE(to_compact_json(to_json(outcome.value().messages[0])).find(R"("inspection_summary":{"a":2,"b":1})"),
                std::string::npos);
        }
    }
    // These keys have no default even in a tolerant read, in contrast to the nullable ones that
    // the sample text omits.
    for (auto const* key : { "withheld", "proposals", "content", "timestamp_ms" }) {
        auto value = Json::parse(text);
        value["messages"][0].erase(key);
        auto outcome = read_record<ChatConversation>(value, ReadRule::Tolerant);
        ASSERT_TRUE(outcome.is_error()) << key;
        EXPECT_EQ(outcome.error_text(),
            "field `messages` in ChatConversation: item 0: missing field `" + std::string(key) + "` in StoredChatMessage");
    }
}

TEST(ConversationRecords, round_trip_through_a_strict_read)
{
    // Sets each optional field and uses extreme values: the latency is the largest unsigned 64-bit
    // number, which would not survive a pass through a signed integer or a double.
    StoredChatMessage full {
        .id = "m1",
        .role = "assistant",
        .content = "h\u00e9llo \"quoted\"\n",
        .timestamp_ms = -3,
        .model = "acme-7b",
        .provider = "custom_openai",
        .final_action = "REDACT",
        .dovoz_model = "vorsel-guard-4b",
        .latency_ms = 18446744073709551615ull,
        .withheld = true,
        .proposals = { Json { { "name", "list_models" }, { "arguments", { { "a", Json::array({ 2.5, nullptr }) } } } } },
        .inspection_summary = Json { { "outbound_text", "x" } },
    };
    // The optional keys as null, the lists empty.
    StoredChatMessage bare;
    bare.id = "m2";
    bare.role = "user";
    bare.timestamp_ms = 9;
    // The update time is the largest signed 64-bit value and the creation time is negative, so
    // both ends of the range are touched.
    ChatConversation conversation { "c1", "Title", -1, 9223372036854775807, { full, bare } };
    auto read = read_record<ChatConversation>(to_generic(write_record(conversation)), ReadRule::Strict);
    ASSERT_TRUE(read.is_ok()) << read.error_text();
    EXPECT_EQ(read.value(), conversation);
}

TEST_F(Conversations, an_unreadable_file_loads_empty_and_is_kept_aside)
{
    std::filesystem::create_directories(root());
    auto broken = Json::parse(pretty_array(std::vector { conversation("a", 1) }));
    // One missing required key in one message is enough to make the whole file unreadable.
    broken[0]["messages"][0].erase("withheld");
    write_text(file(), broken.dump(2));
    store = open_store(root());
    EXPECT_TRUE(store->list_conversations().empty());
    // Searched by prefix because the rest of the copy's name is chosen when it is made.
    auto copies = files_starting_with(root(), "conversations.json.corrupt-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text(copies[0]), broken.dump(2));
}

TEST_F(Conversations, failed_writes_keep_the_change_in_memory)
{
    // Puts a non-empty directory where the file belongs, so a finished temporary file cannot be
    // renamed over it. The store is already open, so loading is not affected.
    std::filesystem::create_directories(file() / "blocker");
    auto saved = store->save_conversation(conversation("a", 1));
    ASSERT_TRUE(saved.is_error());
    // A result of 0 from rfind with position 0 means "starts with"; the system's own reason
    // follows and is left unchecked.
    EXPECT_EQ(saved.error_text().rfind("Failed persisting conversations: ", 0), 0u) << saved.error_text();
    // The failed save is reported, yet the conversation stays listed; the failed delete below
    // likewise still takes effect in memory.
    EXPECT_EQ(listed_ids(), (std::vector<std::string> { "a" }));
    auto deleted = store->delete_conversation("a");
    ASSERT_TRUE(deleted.is_error());
    EXPECT_EQ(deleted.error_text().rfind("Failed saving conversations: ", 0), 0u) << deleted.error_text();
    EXPECT_TRUE(listed_ids().empty());
}

TEST_F(Conversations, a_poisoned_lock_answers_without_crashing)
{
    ASSERT_TRUE(store->save_conversation(conversation("a", 1)).is_ok());
    LocalStoreTesting::poison_conversations(*store);
    // Listing has no way to report an error here, so it answers with an empty list, while save and
    // delete return one.
    EXPECT_TRUE(store->list_conversations().empty());
    EXPECT_EQ(store->save_conversation(conversation("b", 1)).error_text(), "conversations lock poisoned");
    EXPECT_EQ(store->delete_conversation("a").error_text(), "conversations lock poisoned");
    // The file still holds a, which shows that neither refused call wrote to disk.
    EXPECT_EQ(stored_ids(), (std::vector<std::string> { "a" }));
}

TEST_F(Conversations, personal_data_is_redacted_unless_sensitive_prompts_may_be_stored)
{
    auto original = conversation("r", 1, "Write to priya.sharma@gmail.com or charge 4111 1111 1111 1111.");
    original.title = "About priya.sharma@gmail.com";
    StoredChatMessage clean;
    clean.id = "m2";
    clean.role = "assistant";
    // The accented letter and trailing space would expose any trimming or re-encoding of text that
    // needs no redaction.
    clean.content = "Nothing to hide here \u00e9 ";
    clean.model = "priya.sharma@gmail.com";
    original.messages.push_back(clean);

    auto saved = store->save_conversation(original);
    ASSERT_TRUE(saved.is_ok()) << saved.error_text();
    EXPECT_EQ(saved.value().title, "About [EMAIL_REDACTED]");
    EXPECT_EQ(saved.value().messages[0].content, "Write to [EMAIL_REDACTED] or charge [CREDIT_CARD_REDACTED].");
    EXPECT_EQ(saved.value().messages[1].content, clean.content);
    // Only the title and the contents are touched.
    EXPECT_EQ(saved.value().messages[1].model, "priya.sharma@gmail.com");
    EXPECT_EQ(store->list_conversations()[0], saved.value());
    auto file_text = read_text(file());
    // Searches for the card digits alone, because the address legitimately remains in the file
    // through the untouched model field.
    EXPECT_EQ(file_text.find("4111"), std::string::npos);

    // Text already redacted stays so; text saved while allowed is redacted at the next save.
    auto settings = store->get_settings();
    settings.privacy.store_sensitive_prompts = true;
    ASSERT_TRUE(store->save_settings(settings).is_ok());
    auto kept = store->save_conversation(original);
    ASSERT_TRUE(kept.is_ok());
    EXPECT_EQ(kept.value(), original);
    settings.privacy.store_sensitive_prompts = false;
    ASSERT_TRUE(store->save_settings(settings).is_ok());
    // Feeds back the unredacted conversation now in the store; with the setting off again, the
    // result must equal that of the first save.
    auto again = store->save_conversation(store->list_conversations()[0]);
    ASSERT_TRUE(again.is_ok());
    EXPECT_EQ(again.value(), saved.value());
}

TEST_F(Conversations, a_text_the_scanner_cannot_finish_is_never_stored)
{
    // The byte 0xff can never occur in UTF-8, so the scan fails on this text.
    auto saved = store->save_conversation(conversation("bad", 1, "mail priya.sharma@gmail.com \xff"));
    ASSERT_TRUE(saved.is_error());
    EXPECT_EQ(saved.error_text().rfind("Failed redacting conversation: ", 0), 0u) << saved.error_text();
    // The error must not repeat any of the text it refused, since that text may hold personal
    // data.
    EXPECT_EQ(saved.error_text().find("priya"), std::string::npos);
    // Unlike a failed write, a failed redaction leaves memory unchanged too, and no file is
    // created.
    EXPECT_TRUE(store->list_conversations().empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
}
