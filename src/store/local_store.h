#pragma once
// The local store: the data directory and three collections, each behind its
// own lock and mirrored whole to one file: the settings (settings.json), the
// hash-chained activity log (activity_logs.json) and the saved conversations
// (conversations.json). No operation holds two of the three locks at once.
// Any thread.
//
// A lock whose holder failed part-way through an update is poisoned; every
// operation then answers as documented below instead of crashing.

#include "platform/poisonable.h"
#include "platform/result.h"
#include "store/activity_entry.h"
#include "store/conversation.h"
#include "store/settings.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

class LocalStore {
public:
    // Creates the data directory (with its parents), removes the temporary
    // files a crash during a write left there, makes the data files
    // owner-only (0600), loads the three files, normalises the settings in
    // memory and prunes the log. A file that exists but does not hold a
    // readable collection is kept as NAME.corrupt-TIME and the collection
    // starts from its defaults. Every file the store writes is owner-only.
    static Result<std::shared_ptr<LocalStore>> open(std::filesystem::path data_dir);

    [[nodiscard]] std::filesystem::path const& root() const { return m_root; }

    // Settings.

    // A copy of the live record; the built-in defaults when the lock is poisoned.
    [[nodiscard]] AppSettings get_settings();
    // Forces telemetry off, applies the consent rule, keeps the update
    // channel's newer records from the live copy (keep_newer_channel_records),
    // writes settings.json (owner-only), replaces the live record and prunes
    // the log with the new retention. Returns the record as stored.
    Result<AppSettings> save_settings(AppSettings settings);
    // A read-modify-write of the live record under the write lock, so no
    // other save lands between the read and the write; otherwise as
    // save_settings. Fails with "settings lock poisoned" when the live record
    // may be torn, since writing it back could lose the user's settings.
    Result<AppSettings> update_settings(std::function<void(AppSettings&)> const& change);

    // Activity log.

    // The only way entries are made. The text to digest is never stored; its
    // digest and length are. The summary is kept (cut to 240 characters) only
    // when sensitive prompts may be stored.
    Result<SecurityActivityEntry> append_activity(std::string stage, std::string security_model,
        std::optional<std::string> external_provider, std::optional<std::string> external_model,
        std::string recommendation, std::string final_action, bool fail_closed, std::vector<std::string> categories,
        std::vector<std::string> detected_pii_categories, std::uint64_t latency_ms, std::string_view text_to_digest,
        std::string_view summary);
    // Prunes (errors ignored), then every entry, newest first; empty when the
    // lock is poisoned.
    [[nodiscard]] std::vector<SecurityActivityEntry> list_activity();
    // True when every entry links to its predecessor and its hash matches its
    // fields; false when the lock is poisoned.
    [[nodiscard]] bool verify_log_chain();
    // Drops entries older than the retention and re-chains the survivors;
    // a retention of 0 clears the log. Writes only when something changed.
    Result<void> prune_expired_logs();
    // Empties the log and writes "[]".
    Result<void> clear_activity_logs();

    // Conversations.

    // Most recently updated first; equal times keep their stored order.
    [[nodiscard]] std::vector<ChatConversation> list_conversations();
    // Redacts personal data and secrets from the title and every message
    // unless sensitive prompts may be stored, then replaces the first stored
    // conversation with the same id or appends. Returns the stored form.
    Result<ChatConversation> save_conversation(ChatConversation conversation);
    // Removes every conversation with exactly this id.
    Result<void> delete_conversation(std::string const& conversation_id);

private:
    friend struct LocalStoreTesting;

    LocalStore(std::filesystem::path root, AppSettings settings, std::vector<SecurityActivityEntry> logs,
        std::vector<ChatConversation> conversations);

    [[nodiscard]] std::filesystem::path settings_path() const { return m_root / "settings.json"; }
    [[nodiscard]] std::filesystem::path logs_path() const { return m_root / "activity_logs.json"; }
    [[nodiscard]] std::filesystem::path conversations_path() const { return m_root / "conversations.json"; }

    // The log and its file text, cached per entry so a change rewrites the
    // file without re-serialising every entry. fragments[i] is the text of
    // entries[i]; there may be fewer fragments than entries, never more.
    struct ActivityLog {
        std::vector<SecurityActivityEntry> entries;
        std::vector<std::string> fragments;
    };
    // The consent rule and the forced settings of every save.
    static Result<void> apply_save_rules(AppSettings& settings);
    // Writes the file and swaps the live record; the caller holds
    // m_settings_write_mutex.
    Result<void> persist_settings_locked(AppSettings const& settings);

    static std::string entry_fragment(SecurityActivityEntry const& entry);
    static std::string log_file_text(ActivityLog& log);

    std::filesystem::path m_root;
    Poisonable<AppSettings> m_settings;
    // Held across writing settings.json and swapping the live record, so the
    // file and the live record always end with the same save. Taken before
    // the settings lock, never with the other two.
    std::mutex m_settings_write_mutex;
    Poisonable<ActivityLog> m_logs;
    Poisonable<std::vector<ChatConversation>> m_conversations;
};

} // namespace dovoz
