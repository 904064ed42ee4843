/*
 * Serves one HTTP request per connection on the calling thread, polling listeners and accepted
 * connections together. Bytes read go to the connection's HttpRequestReader, which collects the
 * head up to its blank line and then the declared body. A complete request goes to the handler,
 * whose answer is written before the connection is dropped. The loop ends when the handler reports
 * it is finished, the overall deadline passes, or polling or accepting fails.
 */
#include "platform/loopback_http_server.h"

#include "platform/ascii.h"
#include "platform/crypto.h"
#include "platform/line_splitter.h"
#include "platform/unicode_text.h"
#include "platform/utf8_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <random>

namespace dovoz {

namespace {

constexpr std::size_t piece_size = 2048;

// Digits only; a value too large for the cap is the cap.
std::optional<std::size_t> capped_decimal(std::string_view text, std::size_t cap)
{
    if (text.empty())
        return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Clamping to cap + 1 at each digit keeps long input from overflowing. With a cap of 100,
        // "9999" runs 9, 99, 101, 101 and is returned as 100.
        value = std::min(cap + 1, value * 10 + static_cast<std::size_t>(c - '0'));
    }
    return std::min(value, cap);
}

std::size_t declared_body_length(std::vector<std::string> const& lines, std::size_t cap)
{
    // Starts at 1 to skip the request line. The first Content-Length with a valid number wins;
    // without one the body counts as empty.
    for (std::size_t index = 1; index < lines.size(); ++index) {
        std::string_view line = lines[index];
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        if (!equals_ignoring_ascii_case(trim_unicode_white_space(line.substr(0, colon)), "content-length"))
            continue;
        if (auto length = capped_decimal(trim_unicode_white_space(line.substr(colon + 1)), cap))
            return *length;
    }
    return 0;
}

struct PendingConnection {
    LoopbackConnection connection;
    HttpRequestReader reader;
    Deadline deadline;
    // Marks the entry for removal after the read loop, since erasing inside it would shift the
    // indexes shared with the poll list.
    bool done { false };
};

} // namespace

HttpRequestReader::Progress HttpRequestReader::add(std::string_view bytes)
{
    if (m_head_done) {
        // Bytes beyond the declared length are dropped.
        auto wanted = m_body_length - m_request.body.size();
        m_request.body.append(bytes.substr(0, wanted));
        return m_request.body.size() >= m_body_length ? Progress::Complete : Progress::NeedMore;
    }
    // The blank line may be split between reads, so the search goes back 3 bytes: with 10 bytes
    // buffered it starts at 7.
    auto searched_from = m_buffer.size() < 3 ? 0 : m_buffer.size() - 3;
    m_buffer.append(bytes);
    auto end = m_buffer.find("\r\n\r\n", searched_from);
    // The limit covers the head with its blank line, not body bytes that arrived in the same read.
    if (end != std::string::npos && end + 4 <= m_limits.head_limit)
        return finish_head(end + 4);
    if (end != std::string::npos || m_buffer.size() >= m_limits.head_limit) {
        secure_clear(m_buffer);
        return Progress::Failed;
    }
    return Progress::NeedMore;
}

HttpRequestReader::Progress HttpRequestReader::finish_head(std::size_t head_end)
{
    m_head_done = true;
    // Only this copy is repaired. Replacement can change its length, so head_end is valid for
    // m_buffer alone, and the body is cut from there byte for byte.
    auto head = replace_invalid_utf8(std::string_view(m_buffer).substr(0, head_end));
    // The head ends with a blank line, so every line in it is complete.
    LineSplitter splitter(head.size() + 1);
    auto lines = splitter.feed(head).value_or({});
    auto tokens = split_on_ascii_blanks(lines.empty() ? std::string_view() : std::string_view(lines.front()));
    // An absent method or path falls back to GET or "/" rather than failing.
    m_request.method = tokens.empty() ? std::string("GET") : ascii_upper(tokens[0]);
    m_request.path = tokens.size() < 2 ? std::string("/") : std::string(tokens[1]);
    m_body_length = declared_body_length(lines, m_limits.body_limit);
    m_request.body = m_buffer.substr(head_end, m_body_length);
    // The head now exists as this copy, as lines and in m_buffer. All three are cleared, but only
    // after method, path, length and the first body bytes have been taken.
    secure_clear(head);
    for (auto& line : lines)
        secure_clear(line);
    secure_clear(m_buffer);
    return m_request.body.size() >= m_body_length ? Progress::Complete : Progress::NeedMore;
}

HttpRequestReader::Progress HttpRequestReader::peer_closed()
{
    // Once the head is read, a body cut short by the peer is still delivered as far as it came.
    if (m_head_done)
        return Progress::Complete;
    secure_clear(m_buffer);
    return Progress::Failed;
}

LoopbackHttpRequest HttpRequestReader::take() { return std::move(m_request); }

std::string http_answer(std::string_view status, std::string_view content_type, std::string_view body,
    std::vector<std::pair<std::string, std::string>> const& extra_headers)
{
    std::string answer = "HTTP/1.1 " + std::string(status) + "\r\n";
    if (!content_type.empty())
        answer += "Content-Type: " + std::string(content_type) + "\r\n";
    // Counts bytes, matching what is appended after the blank line.
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (auto const& [name, value] : extra_headers)
        answer += name + ": " + value + "\r\n";
    answer += "Connection: close\r\n\r\n";
    answer += body;
    return answer;
}

Result<void> serve_loopback_http(std::span<LoopbackListener* const> listeners, LoopbackServeOptions const& options,
    Deadline deadline, LoopbackRequestHandler const& handle)
{
    thread_local std::mt19937 shuffle_random { std::random_device {}() };
    std::vector<PendingConnection> pending;
    std::vector<pollfd> watched;
    std::array<char, piece_size> piece {};

    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return Error(options.timeout_message);
        // A connection that has not delivered its request in time is dropped.
        std::erase_if(pending, [&](PendingConnection const& entry) { return entry.deadline <= now; });

        // Decided once per round, because it also fixes the layout of watched. Listeners are left
        // out when all slots are taken; a waiting client would otherwise make poll return at once,
        // again and again.
        bool accepting = pending.size() < options.max_connections;
        watched.clear();
        if (accepting) {
            for (auto* listener : listeners)
                watched.push_back({ listener->fd(), POLLIN, 0 });
        }
        // Sleeping only until the earliest deadline lets an expired connection be dropped on time.
        auto wake = deadline;
        for (auto const& entry : pending) {
            watched.push_back({ entry.connection.fd(), POLLIN, 0 });
            wake = std::min(wake, entry.deadline);
        }
        int ready = ::poll(watched.data(), watched.size(), poll_timeout_until(wake));
        // An interrupted poll is no failure; the next round checks the deadlines again.
        if (ready < 0 && errno != EINTR)
            return Error(options.accept_error_prefix + std::strerror(errno));
        if (ready <= 0)
            continue;

        // Connections follow the listeners in watched, so with 2 listeners the first connection is
        // at index 2, or at 0 when none were added.
        std::size_t first_connection = accepting ? listeners.size() : 0;
        for (std::size_t index = 0; index < pending.size(); ++index) {
            // Hang-ups and errors set revents as well, and the read below brings them out.
            if (watched[first_connection + index].revents == 0)
                continue;
            auto& entry = pending[index];
            auto got = entry.connection.read_some(piece, entry.deadline);
            if (got.is_error()) {
                entry.done = true;
                continue;
            }
            // A read of 0 bytes means the peer has closed its side.
            auto progress = got.value() == 0 ? entry.reader.peer_closed()
                                             : entry.reader.add(std::string_view(piece.data(), got.value()));
            if (progress == HttpRequestReader::Progress::NeedMore)
                continue;
            entry.done = true;
            if (progress == HttpRequestReader::Progress::Failed)
                continue;
            // The handler runs on this thread, so the other connections wait until it returns.
            auto handled = handle(entry.reader.take());
            (void)entry.connection.write_all(handled.answer, entry.deadline);
            if (handled.finished)
                return {};
        }
        std::erase_if(pending, [](PendingConnection const& entry) { return entry.done; });

        // Without listeners in watched, its first entries belong to connections and must not be
        // read as listeners below.
        if (!accepting)
            continue;
        std::vector<LoopbackListener*> ready_listeners;
        for (std::size_t index = 0; index < listeners.size(); ++index) {
            if (watched[index].revents != 0)
                ready_listeners.push_back(listeners[index]);
        }
        // When few slots are free, a fixed order would favour the first listener each time.
        std::shuffle(ready_listeners.begin(), ready_listeners.end(), shuffle_random);
        for (auto* listener : ready_listeners) {
            // Takes waiting clients until accept_pending yields none or the slots are full.
            while (pending.size() < options.max_connections) {
                auto accepted = listener->accept_pending();
                if (accepted.is_error())
                    return Error(options.accept_error_prefix + accepted.error_text());
                if (!accepted.value())
                    break;
                // A connection may not outlast the whole call, however long its own timeout is.
                auto connection_deadline = std::min(deadline,
                    std::chrono::steady_clock::now()
                        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.connection_timeout));
                pending.push_back({ std::move(*accepted.value()), HttpRequestReader(options.limits),
                    connection_deadline });
            }
        }
    }
}

} // namespace dovoz
