/*
 * Holds settings, activity log and conversations in memory and rewrites a collection's whole JSON
 * file when it changes. Opening cleans the folder, loads the three texts, falls back to defaults
 * for those that do not parse, and prunes the log before handing the store out. The privacy
 * settings steer the other two collections: they decide whether a summary or a conversation is
 * kept as given, and how long log entries live. Since only one collection lock may be held at a
 * time, methods take a copy of the settings before they lock the log or the conversations.
 */
#include "store/local_store.h"

#include "platform/crypto.h"
#include "platform/utf8_text.h"
#include "platform/unicode_text.h"
#include "store/conversation_redaction.h"
#include "store/durable_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <iterator>
#include <span>
#include <system_error>
#include <sys/stat.h>
#include <thread>

namespace dovoz {

namespace {

// Every data file: they hold prompts, answers and the identity-service configuration.
constexpr mode_t kOwnerOnly = 0600;
// Matched as prefixes by make_data_files_owner_only, so these must stay equal to the names used by
// the path methods and open().
constexpr std::string_view kDataFileNames[] = { "settings.json", "activity_logs.json", "conversations.json" };
constexpr std::size_t kSummaryPreviewChars = 240;
constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One collection file at start: its text, or nullopt when absent. Text that
// is not UTF-8 fails the start, as a read error would; it is kept aside
// first, since the user will want it back.
Result<std::optional<std::string>> load_text(std::filesystem::path const& path)
{
    auto text = TRY(read_file_if_present(path));
    if (text && !is_well_formed_utf8(*text)) {
        (void)keep_corrupt_copy(path, *text);
        return Error("stream did not contain valid UTF-8");
    }
    return text;
}

// Parses a collection file's text; an unreadable one is kept aside (best
// effort) and gives the empty default.
template<typename T>
T parse_or_keep_aside(std::filesystem::path const& path, std::optional<std::string> const& text,
    Result<T> (*parse)(std::string_view), T fallback)
{
    // Only an absent file takes the default silently; an empty one still goes to the parser and is
    // kept aside if that rejects it.
    if (!text)
        return fallback;
    auto parsed = parse(*text);
    if (parsed.is_ok())
        return parsed.release_value();
    (void)keep_corrupt_copy(path, *text);
    return fallback;
}

// Files an earlier version wrote readable by others become owner-only: each
// collection file and the copies kept of unreadable ones (NAME.corrupt-...).
// Best effort: a file the user cannot change stays as it is until the store
// next replaces it.
void make_data_files_owner_only(std::filesystem::path const& data_dir)
{
    std::error_code error;
    for (auto const& item : std::filesystem::directory_iterator(data_dir, error)) {
        std::error_code kind_error;
        // is_regular_file follows links, so links need their own test; chmod would otherwise
        // change the file a link points to, perhaps outside the data folder.
        if (!item.is_regular_file(kind_error) || item.is_symlink(kind_error))
            continue;
        auto name = item.path().filename().string();
        bool ours = std::any_of(std::begin(kDataFileNames), std::end(kDataFileNames),
            [&](std::string_view file) { return name.starts_with(file); });
        if (ours)
            ::chmod(item.path().c_str(), kOwnerOnly);
    }
}

// Fills blank addresses with the built-in ones and moves the legacy manifest address to the
// default. The trimmed text is only compared: a filled-in value keeps its surrounding white space.
// Nothing is written here, so the file changes at the next settings save.
void normalise_loaded_settings(AppSettings& settings)
{
    auto manifest = trim_unicode_white_space(settings.update_manifest_url);
    if (manifest.empty() || manifest == legacy_update_manifest_url())
        settings.update_manifest_url = default_update_manifest_url();
    if (trim_unicode_white_space(settings.agent_1_7b_download_url).empty())
        settings.agent_1_7b_download_url = default_agent_1_7b_download_url();
    if (trim_unicode_white_space(settings.dovoz_4b_download_url).empty())
        settings.dovoz_4b_download_url = default_dovoz_4b_download_url();
    // Replaced only when both fields are blank; with one of them filled in, the whole
    // configuration stays as loaded.
    if (trim_unicode_white_space(settings.firebase_config.project_id).empty()
        && trim_unicode_white_space(settings.firebase_config.api_key).empty())
        settings.firebase_config = FirebaseConfig::vorsel_public_defaults();
}

// Serialises with a writer that may throw (the JSON library on text it
// cannot write); the exception becomes prefix + its message.
template<typename Writer>
Result<std::string> serialize_or_error(std::string_view prefix, Writer&& write)
{
    try {
        return write();
    } catch (std::exception const& failure) {
        return Error(std::string(prefix) + failure.what());
    }
}

// A text of 12 characters with two flagged categories gives "[Content hidden by privacy default |
// 12 chars | 2 PII flags]"; the caller passes the number of categories, not of findings.
std::string hidden_preview(std::string_view text_to_digest, std::size_t pii_flags)
{
    return "[Content hidden by privacy default | " + std::to_string(utf8_length(text_to_digest)) + " chars | "
        + std::to_string(pii_flags) + " PII flags]";
}

bool hashes_match(std::span<SecurityActivityEntry const> entries)
{
    return std::all_of(entries.begin(), entries.end(),
        [](auto const& entry) { return compute_entry_hash(entry) == entry.entry_hash; });
}

// Rehashes every entry. A long log is split over a few threads, all joined
// before this returns, so the main thread is not held up by SHA-256 alone;
// the answer is the same as one pass would give.
bool all_hashes_match(std::vector<SecurityActivityEntry> const& entries)
{
    constexpr std::size_t kParallelFrom = 2048;
    constexpr std::size_t kMaxWorkers = 8;
    // hardware_concurrency may return 0 when the count is unknown; the test below then takes the
    // single pass, which also keeps the division by workers from seeing 0.
    auto workers = std::min<std::size_t>(std::thread::hardware_concurrency(), kMaxWorkers);
    std::span<SecurityActivityEntry const> all(entries);
    if (entries.size() < kParallelFrom || workers < 2)
        return hashes_match(all);

    // Rounded up so that the chunks cover every entry. With 5001 entries and 8 workers a chunk is
    // 626: this thread takes the first, six threads take 626 each and the last takes 619.
    auto chunk = (entries.size() + workers - 1) / workers;
    std::atomic<bool> valid { true };
    auto check = [&valid](std::span<SecurityActivityEntry const> part) {
        // An exception leaving a thread's function would end the process, so a check that throws
        // counts as a mismatch.
        try {
            if (!hashes_match(part))
                valid = false;
        } catch (...) {
            valid = false;
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t begin = chunk; begin < entries.size(); begin += chunk) {
        auto part = all.subspan(begin, std::min(chunk, entries.size() - begin));
        try {
            threads.emplace_back(check, part);
        } catch (std::system_error const&) {
            // The thread could not be started, so its part is checked here instead of going
            // unverified.
            check(part);
        }
    }
    check(all.first(chunk));
    // The threads use valid and the caller's entries by reference, so they must finish before this
    // function returns.
    for (auto& thread : threads)
        thread.join();
    return valid;
}

std::string conversations_text(std::vector<ChatConversation> const& conversations)
{
    auto array = OrderedJson::array();
    for (auto const& conversation : conversations)
        array.push_back(to_json(conversation));
    return to_pretty_json(array);
}

} // namespace

LocalStore::LocalStore(std::filesystem::path root, AppSettings settings, std::vector<SecurityActivityEntry> logs,
    std::vector<ChatConversation> conversations)
    : m_root(std::move(root))
    , m_settings(std::move(settings))
    , m_conversations(std::move(conversations))
{
    // The fragments stay empty; log_file_text makes them when the log is next written.
    m_logs.lock()->entries = std::move(logs);
}

Result<std::shared_ptr<LocalStore>> LocalStore::open(std::filesystem::path data_dir)
{
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error)
        return Error("Cannot create app data dir: " + error.message());
    // Nothing writes here before the store is open.
    remove_leftover_durable_temporaries(data_dir);
    make_data_files_owner_only(data_dir);

    auto settings_file = data_dir / "settings.json";
    auto settings_text = TRY_PREFIXED("Failed reading settings: ", load_text(settings_file));
    auto settings = parse_or_keep_aside<AppSettings>(settings_file, settings_text, app_settings_from_text,
        AppSettings::defaults());
    normalise_loaded_settings(settings);

    auto logs_file = data_dir / "activity_logs.json";
    auto logs_text = TRY_PREFIXED("Failed reading activity logs: ", load_text(logs_file));
    auto logs = parse_or_keep_aside<std::vector<SecurityActivityEntry>>(logs_file, logs_text, activity_log_from_text, {});

    auto conversations_file = data_dir / "conversations.json";
    auto conversations_text = TRY_PREFIXED("Failed reading conversations: ", load_text(conversations_file));
    auto conversations = parse_or_keep_aside<std::vector<ChatConversation>>(conversations_file, conversations_text,
        conversations_from_text, {});

    std::shared_ptr<LocalStore> store(
        new LocalStore(std::move(data_dir), std::move(settings), std::move(logs), std::move(conversations)));
    // Comes after the settings are loaded and normalised, because the retention is read from them;
    // failing to write the pruned log fails the start.
    TRY(store->prune_expired_logs());
    return store;
}

// Settings.

AppSettings LocalStore::get_settings()
{
    auto settings = m_settings.lock();
    if (settings.poisoned())
        return AppSettings::defaults();
    return *settings;
}

Result<void> LocalStore::apply_save_rules(AppSettings& settings)
{
    settings.privacy.telemetry_enabled = false;
    if (settings.active_security_model == kDefaultSecurityModel) {
        // With the consent dropped, a later switch to another model needs a new one.
        settings.third_party_consent.reset();
        return {};
    }
    auto const& consent = settings.third_party_consent;
    // An acknowledged warning counts for the named model only, so moving from one third-party
    // model to another needs a consent that names the new one.
    if (!consent || !consent->warning_acknowledged || consent->model_name != settings.active_security_model)
        return Error("Switching away from Vorsel Doror 4B requires accepting the Third-Party Security Model "
                     "Warning.");
    return {};
}

Result<void> LocalStore::persist_settings_locked(AppSettings const& settings)
{
    // Text and file come before the swap: if either fails, the live record is left unchanged.
    auto text = TRY(serialize_or_error("Settings serialize error: ", [&] { return to_pretty_text(settings); }));
    // Owner-only: the file holds the identity-service configuration.
    TRY_PREFIXED("Failed persisting settings: ", write_file_durably(settings_path(), text, kOwnerOnly));
    auto live = m_settings.lock();
    if (!live.poisoned())
        *live = settings;
    return {};
}

Result<AppSettings> LocalStore::save_settings(AppSettings settings)
{
    TRY(apply_save_rules(settings));
    {
        std::lock_guard write_lock(m_settings_write_mutex);
        // A whole record saved from a copy read before an update was applied
        // must not roll the update channel's records back.
        if (auto live = m_settings.lock(); !live.poisoned())
            keep_newer_channel_records(settings, *live);
        // The settings lock taken in the if above is already released here;
        // persist_settings_locked takes it again.
        TRY(persist_settings_locked(settings));
    }
    // Runs after the swap and outside the write mutex, so the retention just saved is the one that
    // applies.
    TRY(prune_expired_logs());
    return settings;
}

Result<AppSettings> LocalStore::update_settings(std::function<void(AppSettings&)> const& change)
{
    AppSettings settings;
    {
        std::lock_guard write_lock(m_settings_write_mutex);
        {
            auto live = m_settings.lock();
            if (live.poisoned())
                return Error("settings lock poisoned");
            // Read under the write mutex, so the copy cannot be out of date at the save and needs
            // no merge of channel records.
            settings = *live;
        }
        // Runs on the copy with the write mutex held but the settings lock free: change may call
        // get_settings, but not save_settings or update_settings, which lock that same mutex
        // again. If it throws, the live record is untouched.
        change(settings);
        TRY(apply_save_rules(settings));
        TRY(persist_settings_locked(settings));
    }
    TRY(prune_expired_logs());
    return settings;
}

// Activity log.

std::string LocalStore::entry_fragment(SecurityActivityEntry const& entry)
{
    // The entry as it stands inside the pretty-printed array: every line
    // indented by one more level.
    auto text = to_pretty_json(to_json(entry));
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    out += "  ";
    // JSON escapes newlines inside strings, so the raw ones found here are only layout, and the
    // added spaces cannot change a value.
    for (char c : text) {
        out += c;
        if (c == '\n')
            out += "  ";
    }
    return out;
}

std::string LocalStore::log_file_text(ActivityLog& log)
{
    // Fragments are made lazily: entries loaded from the file or changed by a
    // prune get theirs at the next write.
    while (log.fragments.size() < log.entries.size())
        log.fragments.push_back(entry_fragment(log.entries[log.fragments.size()]));
    if (log.fragments.empty())
        return "[]";
    // Four characters for the outer brackets with their newlines, and two per fragment for the
    // comma and newline. Fragments of 100 and 120 characters reserve 228 and use 226.
    std::size_t size = 4;
    for (auto const& fragment : log.fragments)
        size += fragment.size() + 2;
    std::string out;
    out.reserve(size);
    out += "[\n";
    for (std::size_t i = 0; i < log.fragments.size(); ++i) {
        if (i > 0)
            out += ",\n";
        out += log.fragments[i];
    }
    out += "\n]";
    return out;
}

Result<SecurityActivityEntry> LocalStore::append_activity(std::string stage, std::string security_model,
    std::optional<std::string> external_provider, std::optional<std::string> external_model,
    std::string recommendation, std::string final_action, bool fail_closed, std::vector<std::string> categories,
    std::vector<std::string> detected_pii_categories, std::uint64_t latency_ms, std::string_view text_to_digest,
    std::string_view summary)
{
    // What does not depend on the chain is prepared before the log is locked, including the
    // settings copy.
    SecurityActivityEntry entry;
    entry.timestamp_ms = now_ms();
    entry.prompt_sha256 = sha256_hex(text_to_digest);
    auto settings = get_settings();
    // The categories are counted here, and security_model compared below, before both are moved
    // into the entry; a moved-from parameter has no dependable content.
    entry.summary_preview = settings.privacy.store_sensitive_prompts
        ? std::string(utf8_prefix(summary, kSummaryPreviewChars))
        : hidden_preview(text_to_digest, detected_pii_categories.size());
    entry.id = uuid_v4();
    entry.is_default_dovoz = security_model == kDefaultSecurityModel;
    entry.stage = std::move(stage);
    entry.security_model = std::move(security_model);
    entry.external_provider = std::move(external_provider);
    entry.external_model = std::move(external_model);
    entry.recommendation = std::move(recommendation);
    entry.final_action = std::move(final_action);
    entry.fail_closed = fail_closed;
    entry.categories = std::move(categories);
    entry.detected_pii_categories = std::move(detected_pii_categories);
    entry.latency_ms = latency_ms;

    auto log = m_logs.lock();
    if (log.poisoned())
        return Error("logs lock poisoned");
    if (log->entries.empty()) {
        entry.seq = 1;
        entry.prev_hash = kActivityGenesisHash;
    } else {
        entry.seq = log->entries.back().seq + 1;
        entry.prev_hash = log->entries.back().entry_hash;
    }
    // Comes last, once seq, prev_hash and the fields above are final: verify_log_chain recomputes
    // the hash from the stored entry, so a later change would fail the check.
    entry.entry_hash = compute_entry_hash(entry);

    log->entries.push_back(entry);
    auto text = TRY(serialize_or_error("Failed serializing logs: ", [&] { return log_file_text(*log); }));
    TRY_PREFIXED("Failed writing logs: ", write_file_durably(logs_path(), text, kOwnerOnly));
    return entry;
}

std::vector<SecurityActivityEntry> LocalStore::list_activity()
{
    (void)prune_expired_logs();
    auto log = m_logs.lock();
    if (log.poisoned())
        return {};
    return { log->entries.rbegin(), log->entries.rend() };
}

bool LocalStore::verify_log_chain()
{
    auto log = m_logs.lock();
    if (log.poisoned())
        return false;
    // The links first: they cost nothing beside the hashes.
    std::string_view expected = kActivityGenesisHash;
    // An empty log passes. A pruned one still links up, as pruning rebuilds the chain from the
    // genesis hash.
    for (auto const& entry : log->entries) {
        if (entry.prev_hash != expected)
            return false;
        expected = entry.entry_hash;
    }
    return all_hashes_match(log->entries);
}

Result<void> LocalStore::prune_expired_logs()
{
    auto retention_days = get_settings().privacy.retention_days;
    // Decided before the log is locked, as clear_activity_logs locks it itself.
    if (retention_days == 0)
        return clear_activity_logs();
    // For 30 days the cutoff lies 2,592,000,000 ms before now, which is already too large for a
    // signed 32-bit product; an entry exactly at the cutoff is kept.
    auto cutoff = now_ms() - static_cast<std::int64_t>(retention_days) * kMillisecondsPerDay;

    auto log = m_logs.lock();
    if (log.poisoned())
        return Error("logs lock poisoned");
    auto& entries = log->entries;
    // Every entry is tested, not just the first ones: timestamps are taken before the log is
    // locked, so they need not ascend with seq. The partition is stable because the chain follows
    // the stored order.
    auto kept_end = std::stable_partition(
        entries.begin(), entries.end(), [cutoff](auto const& entry) { return entry.timestamp_ms >= cutoff; });
    if (kept_end == entries.end())
        return {};
    entries.erase(kept_end, entries.end());

    std::string previous(kActivityGenesisHash);
    // The survivors are renumbered and rehashed below, so their cached text no longer fits.
    log->fragments.clear();
    // With seq 1 to 5 and the first two expired, the survivors become 1 to 3, the first linked to
    // the genesis hash, and the next append gets 4.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& entry = entries[i];
        entry.seq = i + 1;
        entry.prev_hash = previous;
        entry.entry_hash = compute_entry_hash(entry);
        previous = entry.entry_hash;
    }
    auto text = TRY(serialize_or_error("Failed writing pruned logs: ", [&] { return log_file_text(*log); }));
    TRY_PREFIXED("Failed writing pruned logs: ", write_file_durably(logs_path(), text, kOwnerOnly));
    return {};
}

Result<void> LocalStore::clear_activity_logs()
{
    auto log = m_logs.lock();
    if (log.poisoned())
        return Error("logs lock poisoned");
    log->entries.clear();
    // Cleared together with the entries: leftover fragments would be written out by the next
    // append in place of the new entry's text.
    log->fragments.clear();
    TRY_PREFIXED("Failed clearing activity logs: ", write_file_durably(logs_path(), "[]", kOwnerOnly));
    return {};
}

// Conversations.

std::vector<ChatConversation> LocalStore::list_conversations()
{
    // Sorting happens on a copy after the lock is released, so the stored order stays as it is.
    std::vector<ChatConversation> copy;
    {
        auto conversations = m_conversations.lock();
        if (conversations.poisoned())
            return {};
        copy = *conversations;
    }
    std::stable_sort(copy.begin(), copy.end(),
        [](auto const& a, auto const& b) { return a.updated_at_ms > b.updated_at_ms; });
    return copy;
}

Result<ChatConversation> LocalStore::save_conversation(ChatConversation conversation)
{
    // Done on this method's own copy before the conversations are locked; a failure stores
    // nothing. With a poisoned settings lock the defaults decide.
    if (!get_settings().privacy.store_sensitive_prompts)
        TRY_PREFIXED("Failed redacting conversation: ", redact_conversation(conversation));

    auto conversations = m_conversations.lock();
    if (conversations.poisoned())
        return Error("conversations lock poisoned");
    auto existing = std::find_if(conversations->begin(), conversations->end(),
        [&](auto const& stored) { return stored.id == conversation.id; });
    // A replaced conversation keeps its place in the array; list_conversations orders by update
    // time.
    if (existing != conversations->end())
        *existing = conversation;
    else
        conversations->push_back(conversation);

    auto text = TRY(
        serialize_or_error("Serialize conversations failed: ", [&] { return conversations_text(*conversations); }));
    TRY_PREFIXED("Failed persisting conversations: ", write_file_durably(conversations_path(), text, kOwnerOnly));
    return conversation;
}

Result<void> LocalStore::delete_conversation(std::string const& conversation_id)
{
    auto conversations = m_conversations.lock();
    if (conversations.poisoned())
        return Error("conversations lock poisoned");
    // An unknown id removes nothing, yet the file is still rewritten.
    std::erase_if(*conversations, [&](auto const& stored) { return stored.id == conversation_id; });

    auto text = TRY(
        serialize_or_error("Serialize conversations failed: ", [&] { return conversations_text(*conversations); }));
    TRY_PREFIXED("Failed saving conversations: ", write_file_durably(conversations_path(), text, kOwnerOnly));
    return {};
}

} // namespace dovoz
