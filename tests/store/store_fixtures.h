/*
 * Lets a test work on the store's files from both sides. On the way in, make_chain builds linked
 * activity entries, pretty_array turns records into the text of a JSON array, and write_text puts
 * that text at a path. On the way out, file_mode and files_starting_with look at the disk without
 * going through the store. open_store opens the store itself over such a root.
 */
#pragma once
// Shared by the store's tests: a data directory, file helpers, hand-made
// activity chains and a way to poison the store's locks.

#include "platform/crypto.h"
#include "store/local_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace dovoz {

// Reaches the store's locks, as a holder that failed part-way would leave them.
struct LocalStoreTesting {
    static void poison_settings(LocalStore& store) { store.m_settings.lock().poison(); }
    static void poison_logs(LocalStore& store) { store.m_logs.lock().poison(); }
    static void poison_conversations(LocalStore& store) { store.m_conversations.lock().poison(); }
};

namespace testing_support {

using dovoz::testing::read_text;

inline void write_text(std::filesystem::path const& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline mode_t file_mode(std::filesystem::path const& path)
{
    // Zeroed first, so that a path stat cannot read comes out as mode 0.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type bits: a regular file's 0100600 becomes 0600.
    return info.st_mode & 0777;
}

inline std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A valid chain with the given timestamps, numbered from first_seq.
inline std::vector<SecurityActivityEntry> make_chain(std::vector<std::int64_t> const& timestamps, std::uint64_t first_seq = 1)
{
    std::vector<SecurityActivityEntry> entries;
    // The first entry links to the genesis hash whatever first_seq is, so a chain numbered 5, 6, 7
    // also begins there.
    std::string previous(kActivityGenesisHash);
    for (std::size_t i = 0; i < timestamps.size(); ++i) {
        SecurityActivityEntry entry;
        entry.id = uuid_v4();
        entry.seq = first_seq + i;
        entry.timestamp_ms = timestamps[i];
        entry.stage = "ingress";
        entry.security_model = "vorsel-guard-4b";
        entry.is_default_dovoz = true;
        entry.recommendation = "ALLOW";
        entry.final_action = "ALLOW";
        entry.categories = { "benign" };
        entry.latency_ms = 12;
        entry.prompt_sha256 = sha256_hex("prompt " + std::to_string(i));
        entry.summary_preview = "[Content hidden by privacy default | 8 chars | 0 PII flags]";
        entry.prev_hash = previous;
        // Hashed after the fields above are set, prev_hash among them, so that each hash depends
        // on the one before it.
        entry.entry_hash = compute_entry_hash(entry);
        previous = entry.entry_hash;
        entries.push_back(std::move(entry));
    }
    return entries;
}

template<typename Records>
std::string pretty_array(Records const& records)
{
    auto array = OrderedJson::array();
    for (auto const& record : records)
        array.push_back(to_json(record));
    return to_pretty_json(array);
}

inline std::shared_ptr<LocalStore> open_store(std::filesystem::path const& root)
{
    auto store = LocalStore::open(root);
    // The expectation does not stop the test, so the caller gets nullptr on failure and must check
    // it before use.
    EXPECT_TRUE(store.is_ok()) << (store.is_ok() ? "" : store.error_text());
    return store.is_ok() ? store.release_value() : nullptr;
}

// Files in root whose names begin with prefix.
inline std::vector<std::filesystem::path> files_starting_with(std::filesystem::path const& root, std::string const& prefix)
{
    std::vector<std::filesystem::path> out;
    // Looks at root alone, not at its subfolders, and in no particular order; sort the result
    // where order matters.
    for (auto const& item : std::filesystem::directory_iterator(root))
        if (item.path().filename().string().rfind(prefix, 0) == 0)
            out.push_back(item.path());
    return out;
}

} // namespace testing_support

} // namespace dovoz
