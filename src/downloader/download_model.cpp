/*
 * Fetches one model file over HTTP into a partial file, hashes it and renames it into the models
 * folder. download_model_into_dir checks the URL and id, registers the id, claims the target and
 * measures the partial file, in that order, then hands over to a Transfer. Transfer::run sends the
 * request; the client's callbacks write the chunks, honour pause and cancel, and leave in m_stop
 * why they ended the stream. after_stream turns that reason, or the client's result, into an
 * Outcome, going through verify when the bytes are ready to be hashed. The closing report goes out
 * after the id has been released.
 */
#include "downloader/download_manager.h"

#include "models/model_catalogue.h"
#include "models/model_paths.h"
#include "platform/ascii.h"
#include "platform/atomic_file.h"
#include "platform/crypto.h"
#include "platform/event_names.h"
#include "platform/events.h"
#include "platform/http_client.h"
#include "platform/loopback.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/unicode_text.h"
#include "platform/url.h"
#include "vault/credential_commands.h"
#include "vault/secret_vault.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dovoz {

namespace {

using Clock = std::chrono::steady_clock;

// on_chunk leaves at least this long between two "downloading" reports, so a fast stream of small
// chunks does not flood the event sink.
constexpr std::chrono::milliseconds report_interval { 250 };

// "60 seconds", or "250 milliseconds" for a limit below whole seconds.
std::string describe_duration(std::chrono::milliseconds duration)
{
    // 60000 gives "60 seconds"; 1500 is not a whole number of seconds and stays "1500
    // milliseconds".
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " seconds";
    return std::to_string(duration.count()) + " milliseconds";
}

// Nothing when stat fails, whatever the cause; the caller takes that as offset 0 and asks for the
// whole file.
std::optional<std::uint64_t> size_on_disk(std::filesystem::path const& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

// Takes the id out of the running map on every way out; release() does it
// early, so that the last report comes after the removal.
class ActiveEntry {
public:
    ActiveEntry(DownloadManager& downloads, std::string const& model_id, ActiveDownloadControl const* control)
        : m_downloads(downloads)
        , m_model_id(model_id)
        , m_control(control)
    {
    }
    ~ActiveEntry() { release(); }
    ActiveEntry(ActiveEntry const&) = delete;
    ActiveEntry& operator=(ActiveEntry const&) = delete;

    void release()
    {
        // The exchange turns a second call into a no-op, so the destructor after an early
        // release() does not unregister again.
        if (std::exchange(m_released, true))
            return;
        m_downloads.unregister_download(m_model_id, m_control);
    }

private:
    DownloadManager& m_downloads;
    // A reference, so the caller's id string must outlive this entry.
    std::string const& m_model_id;
    ActiveDownloadControl const* m_control;
    bool m_released { false };
};

// Every report is recorded first, then sent when there is a target.
void send_report(DownloadManager& downloads, EventSink* events, DownloadProgressEvent const& progress)
{
    downloads.record(progress);
    if (events)
        emit(*events, download_progress_event, progress);
}

// The result of the part of a download that runs while its id is
// registered, and the report that closes it, sent once the id is gone.
struct Outcome {
    Result<std::string> result;
    // Empty where a path ends without a closing report, such as a failed open or write; the error
    // then reaches the caller alone.
    std::optional<DownloadProgressEvent> last_report;
};

// One download from its "starting" report on. Everything here runs on the
// download's own thread: the HTTP client calls back on it, and pause waits
// block it with the response left unread.
class Transfer {
public:
    struct Setup {
        HttpClient& client;
        DownloadManager& downloads;
        ActiveDownloadControl& control;
        EventSink* events;
        std::string const& model_id;
        std::string url;
        std::filesystem::path partial_path;
        std::filesystem::path final_path;
        std::uint64_t offset;
        std::optional<std::string> token;
        std::optional<std::string> expected_sha256;
        std::optional<std::uint64_t> expected_bytes;
        // Refers to the caller's DownloadOptions, which must stay alive until run() has returned.
        std::function<Result<void>(std::filesystem::path const&)> const& after_install;
    };

    // The offset is read from m_setup because setup has been moved from by then; this needs
    // m_setup to be declared before m_count.
    explicit Transfer(Setup setup) : m_setup(std::move(setup)), m_count(m_setup.offset) { }
    // Covers a Transfer destroyed before run() has wiped the token itself.
    ~Transfer()
    {
        if (m_setup.token)
            secure_clear(*m_setup.token);
    }

    Outcome run();

private:
    // Why the stream was ended from our side.
    enum class Stop {
        // No callback ended the stream, so the client's own result decides.
        None,
        Cancelled,
        CancelledWhilePaused,
        Idle,
        HttpStatus,
        RangeComplete, // 416: the partial file is already whole
        SizeReached,   // the expected size is on disk; anything more is not the file
        OpenFailed,
        WriteFailed,
    };

    bool on_head(HttpResponseHead const& head);
    bool on_chunk(std::string_view chunk);
    bool on_wait();
    // Honours cancel and pause; blocks while paused. False once cancelled.
    bool check_controls();
    Outcome verify();
    Outcome after_stream(HttpResult<HttpResponse> result);

    DownloadProgressEvent event(std::string status, std::uint64_t bytes, std::optional<std::uint64_t> total,
        std::string message, double speed = 0, std::optional<std::uint64_t> eta = std::nullopt) const
    {
        return { m_setup.model_id, std::move(status), bytes, total, speed, eta, std::move(message) };
    }
    void report(DownloadProgressEvent const& progress) const
    {
        send_report(m_setup.downloads, m_setup.events, progress);
    }
    // Closes the file before unlinking it. The unlink result is ignored, so a file that is already
    // gone is no error.
    void discard_partial_file()
    {
        m_file.reset();
        ::unlink(m_setup.partial_path.c_str());
    }

    Setup m_setup;
    Stop m_stop { Stop::None };
    // Error text for OpenFailed and WriteFailed, kept here because the callbacks can answer
    // nothing but true or false.
    std::string m_stop_detail;
    // Separates a failure before the response head ("request failed") from one during the body
    // ("interrupted", resumable).
    bool m_head_seen { false };
    int m_status { 0 };
    // True from the "paused" report until the resume is seen. It limits a pause to one report and
    // tells a cancel during a pause from one while running.
    bool m_paused_reported { false };

    UniqueFd m_file;
    // Starts at the resume offset; on_head sets it back to 0 when the server sends the whole file.
    std::uint64_t m_count;
    std::uint64_t m_count_at_start { 0 };
    std::optional<std::uint64_t> m_total;
    Clock::time_point m_started;
    Clock::time_point m_last_report;
    Clock::time_point m_last_data;
};

Outcome Transfer::run()
{
    auto request = HttpRequest::get(m_setup.url);
    // An offset of 1000 asks for "bytes=1000-", which skips the first 1000 bytes. Without a
    // partial file the header is left out and the whole file is requested.
    if (m_setup.offset > 0)
        request.header("Range", "bytes=" + std::to_string(m_setup.offset) + "-");
    // The copy held here is wiped as soon as the request carries the token; plain destruction
    // could leave the characters in memory.
    if (m_setup.token) {
        request.bearer_token(*m_setup.token);
        secure_clear(*m_setup.token);
        m_setup.token.reset();
    }

    report(event("starting", m_setup.offset, std::nullopt,
        m_setup.offset > 0 ? "Resuming from byte " + std::to_string(m_setup.offset) + "..."
                           : "Connecting to download host..."));

    // Set before the request starts, so the idle limit in on_wait also covers the wait for the
    // response head.
    m_last_data = Clock::now();
    auto result = m_setup.client.stream(
        request, [this](std::string_view chunk) { return on_chunk(chunk); },
        [this](HttpResponseHead const& head) { return on_head(head); }, [this] { return on_wait(); });
    // The request still holds the bearer token in a sensitive header. It is needed until the
    // stream has ended, so it is wiped here and not earlier.
    for (auto& header : request.headers) {
        if (header.sensitive)
            secure_clear(header.value);
    }
    return after_stream(std::move(result));
}

// Decides from the status how the body is stored. The partial file is opened after the status
// checks, so an error response leaves the data of earlier runs untouched.
bool Transfer::on_head(HttpResponseHead const& head)
{
    m_head_seen = true;
    m_status = head.status;
    m_last_data = Clock::now();
    // Must come before the general test, since 416 is also at least 400 and would end as a plain
    // HTTP failure.
    if (head.status == 416) {
        m_stop = Stop::RangeComplete;
        return false;
    }
    if (head.status >= 400) {
        m_stop = Stop::HttpStatus;
        return false;
    }

    // A 200 answer to a range request carries the file from its first byte. The count then goes
    // back to 0 and O_TRUNC drops the old bytes; appending would put a second copy behind them.
    bool continuing = head.status == 206 && m_setup.offset > 0;
    m_count = continuing ? m_setup.offset : 0;
    // The length covers this response alone: 400 bytes after an offset of 600 make a total of
    // 1000. A length that would overflow the sum leaves the total unknown.
    if (auto length = head.content_length(); length && *length <= UINT64_MAX - m_count)
        m_total = m_count + *length;

    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (continuing ? O_APPEND : O_TRUNC);
    m_file = UniqueFd(::open(m_setup.partial_path.c_str(), flags, 0666));
    if (!m_file.valid()) {
        m_stop = Stop::OpenFailed;
        m_stop_detail = std::strerror(errno);
        return false;
    }
    // The clock for the speed starts with the head, so a slow connection setup does not lower the
    // figure.
    m_started = Clock::now();
    m_last_report = m_started;
    m_count_at_start = m_count;
    return true;
}

bool Transfer::on_chunk(std::string_view chunk)
{
    // A pause blocks here with the chunk in hand, which is written after the resume; a cancel
    // drops it.
    if (!check_controls())
        return false;

    // A server that sends more than the file's known size is not sending the
    // file: what fits is kept and the digest decides.
    bool size_reached = false;
    if (m_setup.expected_bytes) {
        // With 1000 expected bytes and 990 on disk the room is 10: a chunk of 64 is cut to 10 and
        // ends the stream, while a chunk of exactly 10 is written and the stream goes on. The
        // first test keeps the subtraction from wrapping when the file is already longer.
        auto room = m_count >= *m_setup.expected_bytes ? 0 : *m_setup.expected_bytes - m_count;
        if (chunk.size() > room) {
            chunk = chunk.substr(0, static_cast<std::size_t>(room));
            size_reached = true;
        }
    }
    if (auto written = write_all(m_file.get(), chunk); written.is_error()) {
        m_stop = Stop::WriteFailed;
        m_stop_detail = written.error_text();
        return false;
    }
    // Raised after the write succeeded, so a failed chunk is not counted.
    m_count += chunk.size();
    auto now = Clock::now();
    m_last_data = now;
    // Tested after the write, so that the part that fits is in the file before the stream is
    // stopped.
    if (size_reached) {
        m_stop = Stop::SizeReached;
        return false;
    }

    if (now - m_last_report >= report_interval) {
        double seconds = std::chrono::duration<double>(now - m_started).count();
        // Bytes of this run alone: resumed at 600 and at 1000 after 2 seconds gives 200 bytes per
        // second, not 500.
        double speed = static_cast<double>(m_count - m_count_at_start) / std::max(seconds, 0.05);
        std::optional<std::uint64_t> eta;
        // 1000 bytes left at 300 per second give 3 seconds, rounded down. There is no estimate
        // without a known total, at 1 byte per second or less, or once the total is reached.
        if (m_total && speed > 1.0 && m_count < *m_total)
            eta = static_cast<std::uint64_t>(std::floor(static_cast<double>(*m_total - m_count) / speed));
        report(event("downloading", m_count, m_total, "Downloading verified artifact...", speed, eta));
        m_last_report = now;
    }
    return true;
}

// Lets a cancel, a pause or the idle limit take effect between chunks.
bool Transfer::on_wait()
{
    // Runs before the idle test: after a pause it has just moved m_last_data forward, so the
    // paused time is not taken for silence.
    if (!check_controls())
        return false;
    // Read again on each call, so a changed limit applies to a running download. Zero or less
    // switches the test off.
    auto limit = m_setup.downloads.stream_idle_limit();
    if (limit.count() > 0 && Clock::now() - m_last_data >= limit) {
        m_stop = Stop::Idle;
        return false;
    }
    return true;
}

bool Transfer::check_controls()
{
    auto& control = m_setup.control;
    for (;;) {
        // Registered before the flags are read, so a resume or cancel that
        // lands between the read and the sleep still wakes us.
        auto waiter = control.notify.register_waiter();
        // Read before the pause flag, so a download that is both paused and cancelled ends instead
        // of sleeping on.
        if (control.cancelled) {
            m_stop = m_paused_reported ? Stop::CancelledWhilePaused : Stop::Cancelled;
            return false;
        }
        if (!control.paused) {
            if (std::exchange(m_paused_reported, false))
                m_last_data = Clock::now(); // the idle limit counts from the resume
            return true;
        }
        if (!m_paused_reported) {
            report(event("paused", m_count, m_total, "Download paused cleanly; partial data preserved."));
            m_paused_reported = true;
        }
        // Waking up decides nothing by itself: the loop registers again and rereads both flags,
        // and if the download is still paused it sleeps on without a second report.
        waiter.wait();
    }
}

Outcome Transfer::after_stream(HttpResult<HttpResponse> result)
{
    // For failures after the head. The partial file is closed but kept, so the next run can resume
    // from its size.
    auto interrupted = [this](std::string const& why) -> Outcome {
        m_file.reset();
        auto text = "Download interrupted (resumable at " + std::to_string(m_count) + " bytes): " + why;
        return { Error(text), event("failed", m_count, m_total, text) };
    };
    // For failures before the head, when this run has written nothing; the report therefore shows
    // the offset it started from.
    auto request_failed = [this](std::string const& why) -> Outcome {
        m_file.reset();
        return { Error("Download request failed: " + why),
            event("failed", m_setup.offset, std::nullopt, "Network error: " + why) };
    };

    // Our own reason is looked at before the client's result, so a stop from a callback decides
    // the outcome whatever the client made of it.
    switch (m_stop) {
    case Stop::Cancelled:
        discard_partial_file();
        return { Error("Download cancelled by user."),
            event("cancelled", 0, m_total, "Download cancelled and partial file removed.") };
    case Stop::CancelledWhilePaused:
        discard_partial_file();
        return { Error("Download cancelled while paused."), std::nullopt };
    case Stop::Idle: {
        auto how_long = describe_duration(m_setup.downloads.stream_idle_limit());
        if (!m_head_seen)
            return request_failed("no response from the download host for " + how_long);
        return interrupted("no data received for " + how_long);
    }
    case Stop::HttpStatus: {
        auto text = "Server returned HTTP " + std::to_string(m_status) + " for model download";
        return { Error(text), event("failed", m_setup.offset, std::nullopt, text) };
    }
    // This run wrote nothing, so the count is 0 and the total unknown; verify hashes what an
    // earlier run left in the partial file.
    case Stop::RangeComplete:
        m_count = 0;
        m_total.reset();
        return verify();
    case Stop::SizeReached:
        m_file.reset();
        return verify();
    case Stop::OpenFailed:
        return { Error("Failed opening part file: " + m_stop_detail), std::nullopt };
    case Stop::WriteFailed:
        m_file.reset();
        return { Error("Disk write error: " + m_stop_detail), std::nullopt };
    case Stop::None:
        break;
    }

    if (result.is_error()) {
        if (!m_head_seen)
            return request_failed(result.error_text());
        return interrupted(result.error_text());
    }
    // Closed before verify, which reads the file by its path and then renames it.
    m_file.reset();
    return verify();
}

// Hashes the file as read back from disk, so bytes kept from earlier runs are covered along with
// the new ones.
Outcome Transfer::verify()
{
    report(event("verifying", m_count, m_total.value_or(m_count), "Computing SHA-256 checksum...", 0, 0));
    auto digest = compute_sha256(m_setup.partial_path);
    if (digest.is_error())
        return { digest.release_error(), std::nullopt };
    auto const& computed = digest.value();

    if (m_setup.expected_sha256) {
        // A digest of nothing but white space trims to an empty string and counts as not given.
        auto expected = ascii_lower(std::string(trim_unicode_white_space(*m_setup.expected_sha256)));
        if (!expected.empty() && expected != computed) {
            // Deleted rather than kept, because a later run would resume behind the wrong bytes
            // and fail again.
            discard_partial_file();
            auto text = "SHA-256 verification FAILED (quarantined partial file): expected " + expected + ", got "
                + computed;
            return { Error(text), event("failed", m_count, m_total, text) };
        }
    }

    // Comes after the digest check, so a mismatch leaves a file already at the final path as it
    // was.
    if (auto moved = commit_file_by_rename(m_setup.partial_path, m_setup.final_path); moved.is_error())
        return { moved.release_error().with_prefix("Failed moving verified file into models directory: "),
            std::nullopt };
    // The file is already at its final path here; an error from the hook changes the result and
    // the report but does not move the file back.
    if (m_setup.after_install) {
        if (auto installed = m_setup.after_install(m_setup.final_path); installed.is_error())
            return { installed.error(), event("failed", m_count, m_count, installed.error_text()) };
    }

    auto completed = event("completed", m_count, m_count,
        "SHA-256 verified (" + computed.substr(0, 12) + "\u2026). Ready.", 0, 0);
    return { display_path(m_setup.final_path), completed };
}

} // namespace

Result<std::string> download_model_into_dir(HttpClient& client, DownloadManager& downloads, SecretVault& vault,
    std::filesystem::path const& models_dir, std::string const& model_id, std::string const& url,
    std::string const& target_filename, DownloadOptions const& options)
{
    // The URL and id are checked before anything is registered, so these refusals leave the
    // manager and the disk untouched.
    auto trimmed_url = std::string(trim_unicode_white_space(url));
    if (trimmed_url.empty())
        return Error("No model download URL configured. Supply a verified HTTPS mirror or release manifest URL.");
    auto parsed = parse_url(trimmed_url);
    if (parsed.is_error())
        return Error("Invalid download URL");
    auto const& address = parsed.value();
    bool loopback = is_loopback_name_except_ipv6(address.host);
    if (!(address.scheme == "https" || (loopback && address.scheme == "http")))
        return Error("Model downloads must use HTTPS (only loopback HTTP permitted for local verification).");
    // The id names the partial file, so it must stay a plain name.
    if (!is_safe_model_id(model_id) || !is_well_formed_utf8(model_id))
        return Error("Invalid model id for download");
    // With hub_token_host set to "example.org", an https URL on that host qualifies; a subdomain
    // or a loopback http URL does not, and the vault is then not even read.
    bool token_allowed
        = !options.hub_token_host || (address.scheme == "https" && address.host == *options.hub_token_host);

    // From here a second call for the same id is refused. The partial file is measured after this,
    // so no other download of the id can change its size before it is opened.
    auto control = TRY(downloads.register_download(model_id));
    ActiveEntry entry(downloads, model_id, control.get());

    // A lambda, so that each early return inside still passes through the release and the closing
    // report below.
    auto outcome = [&]() -> Outcome {
        auto downloads_dir = models_dir / "downloads";
        std::error_code error;
        std::filesystem::create_directories(downloads_dir, error);
        if (error)
            return { Error("Cannot create download directory: " + error.message()), std::nullopt };

        auto filename = last_path_component(target_filename);
        if (!filename)
            return { Error("Invalid target filename"), std::nullopt };
        auto final_path = models_dir / *filename;
        // Claimed before the transfer, so a conflict over the final file shows up before a single
        // byte is fetched.
        if (auto claimed = downloads.claim_destination(*control, final_path); claimed.is_error())
            return { claimed.release_error(), std::nullopt };

        auto partial_path = downloads_dir / (model_id + ".part");
        auto offset = size_on_disk(partial_path).value_or(0);

        // No token (or none readable) means the request goes without one.
        std::optional<std::string> token;
        if (token_allowed) {
            if (auto stored = vault.get_secret(std::string(hf_download_token_account)); stored.is_ok())
                token = stored.release_value();
        }
        Transfer transfer(Transfer::Setup {
            .client = client,
            .downloads = downloads,
            .control = *control,
            .events = options.events,
            .model_id = model_id,
            .url = trimmed_url,
            .partial_path = partial_path,
            .final_path = final_path,
            .offset = offset,
            .token = std::move(token),
            .expected_sha256 = options.expected_sha256,
            .expected_bytes = options.expected_bytes,
            .after_install = options.after_install,
        });
        return transfer.run();
    }();

    // Released before the report, so a listener that reacts by starting the same id again is not
    // refused as already in progress.
    entry.release();
    if (outcome.last_report)
        send_report(downloads, options.events, *outcome.last_report);
    return std::move(outcome.result);
}

// Packs the loose arguments into DownloadOptions; hub_token_host and after_install stay unset.
Result<std::string> download_model_into_dir(HttpClient& client, DownloadManager& downloads, SecretVault& vault,
    std::filesystem::path const& models_dir, std::string const& model_id, std::string const& url,
    std::string const& target_filename, EventSink* events, std::optional<std::string> const& expected_sha256,
    std::optional<std::uint64_t> expected_bytes)
{
    DownloadOptions options;
    options.events = events;
    options.expected_sha256 = expected_sha256;
    options.expected_bytes = expected_bytes;
    return download_model_into_dir(client, downloads, vault, models_dir, model_id, url, target_filename, options);
}

// Adds the default folder; the folder is looked up again on each call.
Result<std::string> download_model_with_resume(HttpClient& client, DownloadManager& downloads, SecretVault& vault,
    std::string const& model_id, std::string const& url, std::string const& target_filename, EventSink* events,
    std::optional<std::string> const& expected_sha256, std::optional<std::uint64_t> expected_bytes)
{
    return download_model_into_dir(client, downloads, vault, default_models_dir(), model_id, url, target_filename,
        events, expected_sha256, expected_bytes);
}

Result<std::string> download_model_with_resume(HttpClient& client, DownloadManager& downloads, SecretVault& vault,
    std::string const& model_id, std::string const& url, std::string const& target_filename,
    DownloadOptions const& options)
{
    return download_model_into_dir(
        client, downloads, vault, default_models_dir(), model_id, url, target_filename, options);
}

} // namespace dovoz
