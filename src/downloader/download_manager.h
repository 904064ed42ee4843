#pragma once
// Resumable, verified model downloads. The manager keeps the downloads now
// running (model id to the control they share with the pause, resume and
// cancel commands) and the last progress report of every model id; each map
// has its own lock, held only for a lookup, insert, removal or copy, and
// never both at once. A download streams into models/downloads/<id>.part,
// resumes from that file's size with a range request, and moves the file
// into the models folder only after its SHA-256 matched. Any thread; a
// download blocks the thread that runs it (a command task's worker) until
// it ends.

#include "platform/event_names.h"
#include "platform/events.h"
#include "platform/json.h"
#include "platform/notifier.h"
#include "platform/poisonable.h"
#include "platform/record.h"
#include "platform/result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dovoz {

class EventSink;
class HttpClient;
class SecretVault;

// One progress report: the payload of "download-progress" and what
// get_download_states answers.
struct DownloadProgressEvent {
    std::string model_id;
    // "starting", "downloading", "paused", "cancelled", "failed", "verifying" or "completed".
    std::string status;
    std::uint64_t bytes_downloaded { 0 };
    std::optional<std::uint64_t> total_bytes;
    double speed_bytes_per_sec { 0 };
    std::optional<std::uint64_t> eta_seconds;
    std::string message;

    bool operator==(DownloadProgressEvent const&) const = default;
};

DOVOZ_RECORD(DownloadProgressEvent,
    field("model_id", &S::model_id),
    field("status", &S::status),
    field("bytes_downloaded", &S::bytes_downloaded),
    field("total_bytes", &S::total_bytes),
    field("speed_bytes_per_sec", &S::speed_bytes_per_sec),
    field("eta_seconds", &S::eta_seconds),
    field("message", &S::message));

inline constexpr Event<DownloadProgressEvent> download_progress_event { event_names::download_progress };

// What a running download shares with the control commands. The flags are
// set first and the waiters woken after, so a download that registered on
// `notify` before it looked at the flags never sleeps through a change.
struct ActiveDownloadControl {
    Notifier notify;
    std::atomic<bool> paused { false };
    std::atomic<bool> cancelled { false };
    // The final file this download will replace, once claimed. Guarded by
    // the manager's running-map lock.
    std::filesystem::path destination;
};

class DownloadManager {
public:
    DownloadManager() = default;
    DownloadManager(DownloadManager const&) = delete;
    DownloadManager& operator=(DownloadManager const&) = delete;

    // The control commands; ids are matched exactly, never trimmed.
    Result<void> pause(std::string const& model_id);
    Result<void> resume(std::string const& model_id);
    // With no download of that id running, deletes its partial file under
    // models_dir (errors ignored) while the running map stays locked, so no
    // download of the same id can start in between.
    Result<void> cancel(std::string const& model_id, std::filesystem::path const& models_dir);
    // The last report of every id, in no particular order; empty when the
    // lock is poisoned.
    [[nodiscard]] std::vector<DownloadProgressEvent> states();

    // For the download itself: a fresh control entered under the id, or
    // "download lock poisoned" / "Download already in progress for '<id>'".
    Result<std::shared_ptr<ActiveDownloadControl>> register_download(std::string const& model_id);
    // Claims the final file for this running download, so that two downloads
    // under different ids (a catalogue download and an update of the same
    // model) never replace one file at once; the claim ends with the
    // download's entry. "Download already in progress for '<other id>'" when
    // another download holds it.
    Result<void> claim_destination(ActiveDownloadControl& control, std::filesystem::path const& destination);
    // Removes the id's entry if it is still this control; a poisoned lock leaves it.
    void unregister_download(std::string const& model_id, ActiveDownloadControl const* control);
    // Stores the report as the id's last one (skipped when the lock is poisoned).
    void record(DownloadProgressEvent const& event);

    // How long a stream may deliver nothing (while not paused) before the
    // download ends as interrupted, keeping its partial file.
    [[nodiscard]] std::chrono::milliseconds stream_idle_limit() const
    {
        return std::chrono::milliseconds(m_stream_idle_limit_ms.load());
    }

    void set_stream_idle_limit_for_testing(std::chrono::milliseconds limit) { m_stream_idle_limit_ms = limit.count(); }
    void poison_active_for_testing();
    void poison_states_for_testing();

private:
    Poisonable<std::map<std::string, std::shared_ptr<ActiveDownloadControl>>> m_active;
    Poisonable<std::map<std::string, DownloadProgressEvent>> m_states;
    std::atomic<std::int64_t> m_stream_idle_limit_ms { 60'000 };
};

// True for an id that can name a file inside one folder: not empty, not "."
// or "..", and without a path separator or NUL.
[[nodiscard]] bool is_safe_model_id(std::string_view model_id);

// What a download may be given beyond its id, URL and file name.
struct DownloadOptions {
    // Also sends every report as "download-progress"; none: only recorded.
    EventSink* events { nullptr };
    // A given, non-blank digest must match (compared after trimming and lower-casing).
    std::optional<std::string> expected_sha256;
    // The file never grows past this size.
    std::optional<std::uint64_t> expected_bytes;
    // When set, the model-hub token goes along only when the URL is https on
    // exactly this host; otherwise no token is read or sent.
    std::optional<std::string> hub_token_host;
    // Runs once the verified file is in place, while the download still
    // holds its id and its destination; its error becomes the download's.
    std::function<Result<void>(std::filesystem::path const& final_path)> after_install;
};

// Downloads url into models_dir/<last component of target_filename>, by way
// of models_dir/downloads/<model_id>.part. The file is flushed to disk before
// it is renamed into place, and the folder after. Every report is recorded in the
// manager and, when events is given, also sent as "download-progress". A
// given, non-blank expected digest must match (compared after trimming and
// lower-casing); with expected_bytes the file never grows past that size.
// The model-hub token, when the vault holds one, goes along as a bearer
// token that never follows a redirect to another origin. Returns the final
// path as a display string.
Result<std::string> download_model_into_dir(HttpClient& client, DownloadManager& downloads, SecretVault& vault,
    std::filesystem::path const& models_dir, std::string const& model_id, std::string const& url,
    std::string const& target_filename, EventSink* events, std::optional<std::string> const& expected_sha256,
    std::optional<std::uint64_t> expected_bytes = std::nullopt);
Result<std::string> download_model_into_dir(HttpClient& client, DownloadManager& downloads, SecretVault& vault,
    std::filesystem::path const& models_dir, std::string const& model_id, std::string const& url,
    std::string const& target_filename, DownloadOptions const& options);

// The same into default_models_dir().
Result<std::string> download_model_with_resume(HttpClient& client, DownloadManager& downloads, SecretVault& vault,
    std::string const& model_id, std::string const& url, std::string const& target_filename, EventSink* events,
    std::optional<std::string> const& expected_sha256, std::optional<std::uint64_t> expected_bytes = std::nullopt);
Result<std::string> download_model_with_resume(HttpClient& client, DownloadManager& downloads, SecretVault& vault,
    std::string const& model_id, std::string const& url, std::string const& target_filename,
    DownloadOptions const& options);

} // namespace dovoz
