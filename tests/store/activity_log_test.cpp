/*
 * Exercises the activity log of LocalStore, a list of entries held in memory, mirrored to
 * activity_logs.json and linked by hashes. An entry's hash covers some of its own fields and the
 * hash of the entry before it, which lets verify_log_chain notice a changed field. Appending,
 * clearing, saving settings and opening a store can all change this one log, so the tests compare
 * memory, through list_activity, with the text of the file. Opening reads the settings and the log
 * from disk: files must be written before open_store, and a restart is played by dropping the
 * store and opening the same root again.
 */
#include "store_fixtures.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace dovoz;
using namespace dovoz::testing;
using namespace dovoz::testing_support;

namespace {

// One day in milliseconds, the unit of timestamp_ms: 24 x 60 x 60 x 1000.
constexpr std::int64_t kDay = 86'400'000;

class ActivityLog : public ::testing::Test {
protected:
    std::filesystem::path root() const { return dir.path() / "data"; }
    std::filesystem::path log_file() const { return root() / "activity_logs.json"; }

    // Writes the log before the store is opened, since the store reads and prunes it while
    // opening. A second call in the same test overwrites the log in the same directory.
    std::shared_ptr<LocalStore> open_with_log(std::string const& text)
    {
        std::filesystem::create_directories(root());
        write_text(log_file(), text);
        return open_store(root());
    }

    // Varies only the model, text, summary and PII list. The other values are the same for each
    // entry, among them the provider "openai" and no external model.
    static Result<SecurityActivityEntry> append(LocalStore& store, std::string security_model = "vorsel-guard-4b",
        std::string text = "prompt", std::string summary = "summary", std::vector<std::string> pii = {})
    {
        return store.append_activity("ingress", std::move(security_model), "openai", std::nullopt, "ALLOW", "ALLOW",
            false, { "benign" }, std::move(pii), 42, text, summary);
    }

    // Starts from the current settings so that the rest stays as it is. Saving also prunes the log
    // by the new retention, so a call can remove entries. The return type is void because ASSERT
    // needs it, and a failed ASSERT leaves only this helper, not the calling test.
    static void set_privacy(LocalStore& store, bool store_prompts, std::uint32_t retention_days)
    {
        auto settings = store.get_settings();
        settings.privacy.store_sensitive_prompts = store_prompts;
        settings.privacy.retention_days = retention_days;
        ASSERT_TRUE(store.save_settings(settings).is_ok());
    }

    // GoogleTest builds a new fixture object for each test, so tests do not share this directory,
    // but the loops inside one test do.
    TempDir dir;
};

} // namespace

TEST(ActivityChain, hash_text_joins_the_eight_values_unescaped)
{
    SecurityActivityEntry entry;
    // The largest 64-bit number and a negative time must both come out in plain decimal. The colon
    // inside the stage stays as it is, and the empty recommendation leaves two colons side by
    // side. Escaping the one or skipping the other would change the hash of entries already on
    // disk.
    entry.seq = 18446744073709551615ull;
    entry.timestamp_ms = -12;
    entry.stage = "in:gress";
    entry.security_model = "m";
    entry.recommendation = "";
    entry.final_action = "BLOCK";
    entry.prompt_sha256 = "ab";
    entry.prev_hash = std::string(kActivityGenesisHash);
    auto expected = "18446744073709551615:-12:in:gress:m::BLOCK:ab:" + std::string(64, '0');
    EXPECT_EQ(activity_hash_text(entry), expected);
    EXPECT_EQ(compute_entry_hash(entry), sha256_hex(expected));
    // Fields outside the hash do not change it.
    auto other = entry;
    other.id = "x";
    other.categories = { "c" };
    other.latency_ms = 9;
    other.summary_preview = "s";
    other.external_provider = "p";
    EXPECT_EQ(compute_entry_hash(other), compute_entry_hash(entry));
}

TEST_F(ActivityLog, an_empty_log_verifies_lists_nothing_and_prunes_without_writing)
{
    auto store = open_store(root());
    EXPECT_TRUE(store->verify_log_chain());
    EXPECT_TRUE(store->list_activity().empty());
    EXPECT_TRUE(store->prune_expired_logs().is_ok());
    EXPECT_FALSE(std::filesystem::exists(log_file()));
}

TEST_F(ActivityLog, appends_chain_from_the_genesis_value_and_the_file_mirrors_memory)
{
    auto store = open_store(root());
    // Taken ahead of the append, as a lower bound for the entry's timestamp.
    auto before = now_ms();
    auto first = append(*store);
    ASSERT_TRUE(first.is_ok()) << first.error_text();
    auto second = append(*store, "acme-guard", "other prompt");
    ASSERT_TRUE(second.is_ok());

    EXPECT_EQ(first.value().seq, 1u);
    EXPECT_EQ(first.value().prev_hash, kActivityGenesisHash);
    EXPECT_EQ(second.value().seq, 2u);
    EXPECT_EQ(second.value().prev_hash, first.value().entry_hash);
    EXPECT_EQ(first.value().entry_hash, compute_entry_hash(first.value()));
    EXPECT_EQ(first.value().prompt_sha256, sha256_hex("prompt"));
    EXPECT_GE(first.value().timestamp_ms, before);
    EXPECT_EQ(first.value().id.size(), 36u);
    EXPECT_NE(first.value().id, second.value().id);
    EXPECT_EQ(first.value().external_provider, "openai");
    EXPECT_FALSE(first.value().external_model.has_value());
    EXPECT_TRUE(store->verify_log_chain());

    // Newest first; the file holds the oldest first, pretty, with every key.
    auto listed = store->list_activity();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], second.value());
    EXPECT_EQ(listed[1], first.value());
    EXPECT_EQ(read_text(log_file()), pretty_array(std::vector { first.value(), second.value() }));
    EXPECT_NE(read_text(log_file()).find("\"external_model\": null,"), std::string::npos);

    // The log comes back the same after a restart.
    store.reset();
    // The first store is gone by now, so the list can only come from the file. The new store also
    // takes up the count and the last hash from it: the next entry is number 3 and links to the
    // second.
    auto reopened = open_store(root());
    EXPECT_EQ(reopened->list_activity(), listed);
    EXPECT_TRUE(reopened->verify_log_chain());
    auto third = append(*reopened);
    ASSERT_TRUE(third.is_ok());
    EXPECT_EQ(third.value().seq, 3u);
    EXPECT_EQ(third.value().prev_hash, second.value().entry_hash);
    EXPECT_EQ(read_text(log_file()), pretty_array(std::vector { first.value(), second.value(), third.value() }));
}

TEST_F(ActivityLog, is_default_dovoz_needs_the_exact_default_name)
{
    auto store = open_store(root());
    // A different case or a leading space is enough to make a name differ; nothing is trimmed or
    // folded before the comparison.
    for (auto const& [model, expected] : std::vector<std::pair<std::string, bool>> {
             { "vorsel-guard-4b", true }, { "Vorsel-Guard-4B", false }, { " vorsel-guard-4b", false },
             { "acme", false } })
        EXPECT_EQ(append(*store, model).value().is_default_dovoz, expected) << model;
}

TEST_F(ActivityLog, the_preview_hides_content_unless_prompts_may_be_stored)
{
    auto store = open_store(root());
    // Five characters, six bytes; two flags.
    auto hidden = append(*store, "vorsel-guard-4b", "h\u00e9llo", "the summary", { "email", "phone" });
    // The default settings do not allow prompts to be stored, so the preview gives only counts.
    // The 5 belongs to the prompt; the summary has 11 characters.
    EXPECT_EQ(hidden.value().summary_preview, "[Content hidden by privacy default | 5 chars | 2 PII flags]");
    // Neither the text nor the summary reaches the file, only the digest.
    auto file = read_text(log_file());
    EXPECT_EQ(file.find("h\u00e9llo"), std::string::npos);
    EXPECT_EQ(file.find("the summary"), std::string::npos);
    EXPECT_NE(file.find(sha256_hex("h\u00e9llo")), std::string::npos);

    // From here on the preview shows the summary, not the prompt, which is just "x" in the calls
    // below.
    set_privacy(*store, true, 7);
    std::string long_summary;
    for (int i = 0; i < 300; ++i)
        long_summary += "\u00e9";
    auto shown = append(*store, "vorsel-guard-4b", "x", long_summary);
    std::string expected;
    // The cut is made at 240 characters. The letter takes two bytes, so the preview is 480 bytes
    // long; a cut at 240 bytes would leave only 120 letters.
    for (int i = 0; i < 240; ++i)
        expected += "\u00e9";
    EXPECT_EQ(shown.value().summary_preview, expected);
    EXPECT_EQ(append(*store, "vorsel-guard-4b", "x", "short").value().summary_preview, "short");
}

TEST_F(ActivityLog, pruning_at_open_drops_expired_entries_and_rechains_the_survivors)
{
    auto now = now_ms();
    // Under the default retention an age of eight days is too old and two days is not. The entry
    // dated a day ahead has a negative age.
    auto chain = make_chain({ now - 8 * kDay, now - 2 * kDay, now + kDay });
    auto store = open_with_log(pretty_array(chain));
    auto listed = store->list_activity();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].seq, 1u);
    EXPECT_EQ(listed[1].prev_hash, kActivityGenesisHash);
    // The survivor is the same entry by its id, but it is renumbered and now links to the genesis
    // value. Its own hash therefore changes, and with it the link and hash of the entry after it.
    EXPECT_EQ(listed[1].id, chain[1].id);
    EXPECT_EQ(listed[0].seq, 2u);
    EXPECT_EQ(listed[0].prev_hash, listed[1].entry_hash);
    // The future entry stays.
    EXPECT_EQ(listed[0].timestamp_ms, now + kDay);
    EXPECT_TRUE(store->verify_log_chain());
    // The list is newest first and the file oldest first, so the pair is turned round for the
    // comparison.
    EXPECT_EQ(read_text(log_file()), pretty_array(std::vector { listed[1], listed[0] }));
}

TEST_F(ActivityLog, a_prune_that_removes_nothing_leaves_the_file_byte_for_byte)
{
    auto now = now_ms();
    // Numbered from 5 and compact: still left alone.
    auto text = to_compact_json([&] {
        auto array = OrderedJson::array();
        // A rewrite would show in two ways: the numbers would restart at 1, and the text would be
        // indented, as the store writes it, instead of compact.
        for (auto const& entry : make_chain({ now - kDay, now }, 5))
            array.push_back(to_json(entry));
        return array;
    }());
    auto store = open_with_log(text);
    EXPECT_EQ(store->list_activity().size(), 2u);
    EXPECT_EQ(store->list_activity()[1].seq, 5u);
    EXPECT_EQ(read_text(log_file()), text);
}

TEST_F(ActivityLog, a_lower_retention_applies_on_the_save_and_zero_keeps_nothing)
{
    auto now = now_ms();
    // The default retention keeps the three-day-old entry at opening. The limit of two days set
    // below removes it as soon as the settings are saved, without a restart.
    auto store = open_with_log(pretty_array(make_chain({ now - 3 * kDay, now - 1000 })));
    ASSERT_EQ(store->list_activity().size(), 2u);
    set_privacy(*store, false, 2);
    EXPECT_EQ(store->list_activity().size(), 1u);

    ASSERT_TRUE(append(*store).is_ok());
    // With zero days even an entry just written has expired. The append after this still reports
    // success, but its entry does not last: the list and the file are empty afterwards.
    set_privacy(*store, false, 0);
    EXPECT_EQ(read_text(log_file()), "[]");
    ASSERT_TRUE(append(*store).is_ok());
    EXPECT_TRUE(store->list_activity().empty());
    EXPECT_EQ(read_text(log_file()), "[]");
}

TEST_F(ActivityLog, a_stored_retention_of_zero_writes_an_empty_log_at_open)
{
    std::filesystem::create_directories(root());
    auto settings = AppSettings::defaults();
    settings.privacy.retention_days = 0;
    // The settings must be on disk before the store opens. No log exists at this point, yet an
    // empty array is written, whereas under the default settings opening and pruning leave no file
    // at all.
    write_text(root() / "settings.json", to_pretty_text(settings));
    auto store = open_store(root());
    EXPECT_EQ(read_text(log_file()), "[]");
}

TEST_F(ActivityLog, a_hand_edited_hashed_field_fails_the_chain_check_after_a_restart)
{
    struct Case {
        char const* key;
        Json value;
        bool still_valid;
    };
    // The times are recent so that opening prunes nothing. Had an entry expired, the survivors
    // would have been chained again with new hashes, and the edit would no longer show in the
    // check.
    auto now = now_ms();
    for (auto const& [key, value, still_valid] : std::vector<Case> {
             { "final_action", "BLOCK", false },
             { "stage", "playground_inspect", false },
             { "seq", 7, false },
             { "prompt_sha256", std::string(64, 'a'), false },
             { "categories", Json::array({ "edited" }), true },
             { "latency_ms", 1, true },
             { "summary_preview", "edited", true },
             { "id", "edited", true },
         }) {
        auto file = Json::parse(pretty_array(make_chain({ now - 1000, now - 500, now })));
        // Only the field changes and the stored hash stays. The check fails if the field is part
        // of the hash text and still passes for the others, such as the categories.
        file[1][key] = value;
        auto store = open_with_log(file.dump(2));
        EXPECT_EQ(store->verify_log_chain(), still_valid) << key;
        // A broken chain is reported, not repaired or thrown away: the three entries stay listed.
        EXPECT_EQ(store->list_activity().size(), 3u);
    }
}

TEST_F(ActivityLog, one_unreadable_entry_empties_the_log_and_the_file_is_kept_aside)
{
    auto now = now_ms();
    auto file = Json::parse(pretty_array(make_chain({ now - 1000, now })));
    // Only the first of the two entries lacks a required key, but the log is accepted or refused
    // as a whole, so the good entry is missing from memory too. The next append replaces the main
    // file, and from then on the copy set aside is what still holds the old entries.
    file[0].erase("summary_preview");
    auto text = file.dump(2);
    auto store = open_with_log(text);
    EXPECT_TRUE(store->list_activity().empty());
    EXPECT_EQ(read_text(log_file()), text);
    auto copies = files_starting_with(root(), "activity_logs.json.corrupt-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text(copies[0]), text);

    auto entry = append(*store);
    ASSERT_TRUE(entry.is_ok());
    EXPECT_EQ(entry.value().seq, 1u);
    EXPECT_EQ(read_text(log_file()), pretty_array(std::vector { entry.value() }));
    EXPECT_EQ(read_text(copies[0]), text);

    // Without the optional external_model the entry loads with none.
    auto optional = Json::parse(pretty_array(make_chain({ now })));
    optional[0].erase("external_model");
    // Stored logs are read leniently: the unknown key is ignored here, where a strict read would
    // refuse it.
    optional[0]["unknown"] = Json::array();
    auto reloaded = open_with_log(optional.dump());
    ASSERT_EQ(reloaded->list_activity().size(), 1u);
    EXPECT_FALSE(reloaded->list_activity()[0].external_model.has_value());
}

TEST_F(ActivityLog, clearing_empties_memory_and_writes_an_empty_array)
{
    auto store = open_store(root());
    ASSERT_TRUE(append(*store).is_ok());
    ASSERT_TRUE(store->clear_activity_logs().is_ok());
    EXPECT_EQ(read_text(log_file()), "[]");
    EXPECT_TRUE(store->list_activity().empty());
    auto entry = append(*store);
    // Clearing starts the chain over, so the next entry does not link to the hash of an entry that
    // is gone.
    EXPECT_EQ(entry.value().seq, 1u);
    EXPECT_EQ(entry.value().prev_hash, kActivityGenesisHash);
}

TEST_F(ActivityLog, failed_writes_keep_the_change_in_memory_and_say_why)
{
    auto store = open_store(root());
    auto kept = append(*store);
    ASSERT_TRUE(kept.is_ok());

    // A directory where the file should go makes every replacement fail.
    std::filesystem::rename(log_file(), root() / "saved.json");
    // The child keeps the directory from being empty, so a file cannot be renamed over it. The
    // real log had to be moved away first, as a directory cannot be created where a file stands.
    std::filesystem::create_directories(log_file() / "blocker");
    auto failed = append(*store);
    ASSERT_TRUE(failed.is_error());
    // Searching backwards from position 0 can only match at the start, so this tests for the
    // prefix and leaves the cause after it open.
    EXPECT_EQ(failed.error_text().rfind("Failed writing logs: ", 0), 0u) << failed.error_text();
    // A failed write is not rolled back: the call reports an error, yet the entry is in the list.
    // Repeating the append after such an error would add a second entry.
    EXPECT_EQ(store->list_activity().size(), 2u);

    auto cleared = store->clear_activity_logs();
    ASSERT_TRUE(cleared.is_error());
    EXPECT_EQ(cleared.error_text().rfind("Failed clearing activity logs: ", 0), 0u) << cleared.error_text();
    EXPECT_TRUE(store->list_activity().empty());

    // Once the file can be written again, the next change carries memory to it.
    std::filesystem::remove_all(log_file());
    auto next = append(*store);
    ASSERT_TRUE(next.is_ok());
    // Clearing emptied the memory although it returned an error, so the file now holds the new
    // entry alone.
    EXPECT_EQ(read_text(log_file()), pretty_array(std::vector { next.value() }));
    EXPECT_TRUE(files_starting_with(root(), "activity_logs.json.tmp").empty());
}

TEST_F(ActivityLog, a_failed_prune_write_keeps_the_pruned_chain_and_the_saved_settings)
{
    auto now = now_ms();
    auto store = open_with_log(pretty_array(make_chain({ now - 2 * kDay, now })));
    std::filesystem::remove(log_file());
    std::filesystem::create_directories(log_file() / "blocker");
    auto settings = store->get_settings();
    settings.privacy.retention_days = 1;
    // Saving takes two steps: settings.json is written first, then the log is pruned and written.
    // Only the second write fails here, so the new retention stands in memory and on disk and the
    // pruned chain is valid, even though the call returns an error.
    auto saved = store->save_settings(settings);
    ASSERT_TRUE(saved.is_error());
    EXPECT_EQ(saved.error_text().rfind("Failed writing pruned logs: ", 0), 0u) << saved.error_text();
    EXPECT_EQ(store->get_settings().privacy.retention_days, 1u);
    EXPECT_EQ(read_text(root() / "settings.json"), to_pretty_text(store->get_settings()));
    auto listed = store->list_activity();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].seq, 1u);
    EXPECT_TRUE(store->verify_log_chain());
}

TEST_F(ActivityLog, a_poisoned_log_lock_never_crashes)
{
    auto store = open_store(root());
    ASSERT_TRUE(append(*store).is_ok());
    // Methods that return a Result pass the reason on from here. The list and the chain check
    // cannot, so they answer with an empty list and with false; neither answer alone tells a
    // caller that the lock was the cause.
    LocalStoreTesting::poison_logs(*store);
    auto appended = append(*store);
    ASSERT_TRUE(appended.is_error());
    EXPECT_EQ(appended.error_text(), "logs lock poisoned");
    EXPECT_EQ(store->prune_expired_logs().error_text(), "logs lock poisoned");
    EXPECT_EQ(store->clear_activity_logs().error_text(), "logs lock poisoned");
    EXPECT_TRUE(store->list_activity().empty());
    EXPECT_FALSE(store->verify_log_chain());
    // A settings save hands the prune's answer on, after the file is written.
    auto saved = store->save_settings(store->get_settings());
    ASSERT_TRUE(saved.is_error());
    EXPECT_EQ(saved.error_text(), "logs lock poisoned");
}

TEST_F(ActivityLog, concurrent_appends_get_distinct_positions_on_one_chain)
{
    auto store = open_store(root());
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&] {
            // Eight writers with 25 entries each make 200. A failed ASSERT ends only the lambda of
            // its own thread, and the size check after the joins would then find entries missing.
            for (int j = 0; j < 25; ++j)
                ASSERT_TRUE(append(*store).is_ok());
        });
    for (auto& writer : writers)
        writer.join();
    auto listed = store->list_activity();
    ASSERT_EQ(listed.size(), 200u);
    std::set<std::uint64_t> seqs;
    for (auto const& entry : listed)
        seqs.insert(entry.seq);
    EXPECT_EQ(seqs.size(), 200u);
    // 200 different numbers with 200 as the largest, on a chain that verifies, show that no two
    // appends took the same place.
    EXPECT_EQ(*seqs.rbegin(), 200u);
    EXPECT_TRUE(store->verify_log_chain());
    store.reset();
    EXPECT_TRUE(open_store(root())->verify_log_chain());
}

TEST(ActivityValue, entries_round_trip_through_a_strict_read)
{
    // The hashes are fillers and not computed, since the test is about reading and writing values
    // and not about the chain. The sequence number is the largest that 64 bits hold, which a
    // detour through floating point would round.
    SecurityActivityEntry full {
        .id = "4b7c1f0e-2d9a-4e61-8f3b-5a6c7d8e9f01",
        .seq = 18446744073709551615ull,
        .timestamp_ms = -12,
        .stage = "egress",
        .security_model = "acme-guard",
        .is_default_dovoz = true,
        .external_provider = "openai",
        .external_model = "gpt-x",
        .recommendation = "REDACT",
        .final_action = "BLOCK",
        .fail_closed = true,
        .categories = { "pii", "secrets" },
        .detected_pii_categories = { "email" },
        .latency_ms = 987,
        .prompt_sha256 = std::string(64, 'a'),
        .summary_preview = "h\u00e9llo \"quoted\"",
        .prev_hash = std::string(64, 'b'),
        .entry_hash = std::string(64, 'c'),
    };
    auto without_externals = full;
    without_externals.external_provider.reset();
    without_externals.external_model.reset();
    for (auto const& entry : { full, without_externals }) {
        auto written = write_record(entry);
        // The count is the same for both entries, because unset optional fields are written as
        // null and not left out.
        EXPECT_EQ(written.size(), 18u);
        auto read = read_record<SecurityActivityEntry>(to_generic(written), ReadRule::Strict);
        ASSERT_TRUE(read.is_ok()) << read.error_text();
        EXPECT_EQ(read.value(), entry);
    }
}

TEST(ActivityValue, lists_keys_in_ascending_order)
{
    auto value = to_value(make_chain({ 1 }));
    ASSERT_TRUE(value.is_array());
    auto text = value[0].dump();
    // The record declares id first, so finding categories in front shows that this form does not
    // follow the declared order.
    EXPECT_EQ(text.rfind("{\"categories\":", 0), 0u) << text;
    EXPECT_EQ(value[0].size(), 18u);
}

TEST_F(ActivityLog, a_long_log_is_checked_in_every_part)
{
    // One recent time for all 5000 entries keeps opening from pruning, which would chain the log
    // anew.
    std::vector<std::int64_t> timestamps(5000, now_ms());
    auto chain = make_chain(timestamps);
    {
        // The inner scope closes this store before the file is written again below.
        auto store = open_with_log(pretty_array(chain));
        EXPECT_TRUE(store->verify_log_chain());
    }
    // The first entry, one past the middle and the last are edited in turn, with their stored
    // hashes left as they were. A check that left out the start, the end or that later stretch of
    // a long log would be caught.
    for (std::size_t position : { std::size_t { 0 }, std::size_t { 2600 }, std::size_t { 4999 } }) {
        auto edited = chain;
        edited[position].final_action = "BLOCK";
        auto store = open_with_log(pretty_array(edited));
        EXPECT_FALSE(store->verify_log_chain()) << position;
    }
}
