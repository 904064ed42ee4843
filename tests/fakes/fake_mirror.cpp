/*
 * Answers HTTP requests with ranges of a file that is computed as it is sent. Each request runs
 * serve() on a server thread, which copies the current rules under the mutex, settles the status
 * and leaves the body to a content provider that httplib calls after serve() has returned. A
 * response therefore keeps the rules it started with, while the stall flag is shared by all
 * responses. The digest and the file writer draw on the same byte generator, so their results
 * agree with what is served.
 */
#include "fakes/fake_mirror.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dovoz::testing {

namespace {

// Each step can be undone modulo 2^64 (both multipliers are odd), so two different inputs never
// give the same word.
std::uint64_t mix(std::uint64_t value)
{
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

// "bytes=N-", the only form the downloader sends.
std::optional<std::uint64_t> range_start(std::string const& header)
{
    std::string_view text = header;
    // Passing both tests means at least 7 characters, so size() - 7 cannot wrap. "bytes=500-"
    // leaves "500", and "bytes=-" leaves nothing and is refused.
    if (!text.starts_with("bytes=") || !text.ends_with("-"))
        return std::nullopt;
    text = text.substr(6, text.size() - 7);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

} // namespace

// The file is a row of 8-byte words, each computed from the seed and its index alone, so ranges
// that overlap always agree. Offset 13 with length 10 takes the last 3 bytes of word 1, then the
// first 7 of word 2. The bytes within a word follow the host's byte order.
void fill_generated_bytes(std::uint64_t seed, std::uint64_t offset, char* out, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        auto position = offset + done;
        auto within = static_cast<std::size_t>(position % 8);
        std::uint64_t word = mix(seed * 0x100000001B3ULL ^ (position / 8));
        char bytes[8];
        std::memcpy(bytes, &word, 8);
        auto take = std::min<std::size_t>(8 - within, length - done);
        std::memcpy(out + done, bytes + within, take);
        done += take;
    }
}

std::string generated_bytes(std::uint64_t seed, std::uint64_t offset, std::size_t length)
{
    std::string out(length, '\0');
    fill_generated_bytes(seed, offset, out.data(), length);
    return out;
}

std::string generated_sha256(std::uint64_t seed, std::uint64_t size)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t offset = 0; offset < size;) {
        // The minimum is taken in 64 bits before narrowing. A size of 2.5 MiB is hashed as 1, 1
        // and 0.5 MiB, and size 0 gives the digest of empty input.
        auto length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
        fill_generated_bytes(seed, offset, buffer.data(), length);
        EVP_DigestUpdate(context.get(), buffer.data(), length);
        offset += length;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int index = 0; index < length; ++index) {
        text += hex[digest[index] >> 4];
        text += hex[digest[index] & 0x0F];
    }
    return text;
}

void write_generated_file(std::filesystem::path const& path, std::uint64_t seed, std::uint64_t length)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t offset = 0; offset < length;) {
        auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
        fill_generated_bytes(seed, offset, buffer.data(), piece);
        out.write(buffer.data(), static_cast<std::streamsize>(piece));
        offset += piece;
    }
}

FakeMirror::FakeMirror(std::uint64_t size, std::uint64_t seed)
    : m_size(size)
    , m_seed(seed)
{
    // A paused client stops reading; the mirror waits for it as a real host would.
    m_server.server().set_write_timeout(120, 0);
    // One request per connection, so stopping never waits out a kept-alive one.
    m_server.server().set_keep_alive_max_count(1);
    // The handler is in place before start(), as requests may arrive at once. It uses this
    // object's fields, which outlive m_server because that is declared last and so destroyed
    // first.
    m_server.get(".*", [this](httplib::Request const& request, httplib::Response& response) { serve(request, response); });
    if (!m_server.start())
        throw std::runtime_error("the fake mirror cannot listen on 127.0.0.1");
}

// Arms the stall again, so a release_stall() made before this call does not count for the new
// rules.
void FakeMirror::set_behaviour(MirrorBehaviour behaviour)
{
    std::lock_guard lock(m_mutex);
    m_behaviour = std::move(behaviour);
    m_stall_released = false;
}

// The release lasts: later responses pass their stall point too, until set_behaviour() is called.
void FakeMirror::release_stall()
{
    std::lock_guard lock(m_mutex);
    m_stall_released = true;
}

MirrorBehaviour FakeMirror::behaviour()
{
    std::lock_guard lock(m_mutex);
    return m_behaviour;
}

std::string const& FakeMirror::sha256()
{
    // The first call hashes the whole file under the lock, and requests wait in behaviour()
    // meanwhile. The reference stays valid after unlocking because the value is never replaced.
    std::lock_guard lock(m_mutex);
    if (!m_sha256)
        m_sha256 = generated_sha256(m_seed, m_size);
    return *m_sha256;
}

bool FakeMirror::wait_out_stall()
{
    while (!m_server.stopping()) {
        {
            // The lock ends before the sleep, otherwise release_stall() could hardly get in.
            std::lock_guard lock(m_mutex);
            if (m_stall_released)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void FakeMirror::serve(httplib::Request const& request, httplib::Response& response)
{
    // cpp-httplib would answer ranges on its own (slicing the body and
    // setting Content-Range); the mirror decides every status itself.
    const_cast<httplib::Request&>(request).ranges.clear();

    auto rules = behaviour();
    // A redirect wins over a status, and both win over the range.
    if (!rules.redirect_to.empty()) {
        response.status = 302;
        response.set_header("Location", rules.redirect_to);
        response.set_content("moved", "text/plain");
        return;
    }
    if (rules.status != 0) {
        response.status = rules.status;
        response.set_content("the mirror refuses", "text/plain");
        return;
    }

    std::uint64_t start = 0;
    response.status = 200;
    if (auto from = rules.honour_range ? range_start(request.get_header_value("Range")) : std::nullopt) {
        // With size 1000, "bytes=999-" gives one byte as 999-999/1000 and "bytes=1000-" gives 416.
        if (*from >= m_size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(m_size));
            response.set_content("range not satisfiable", "text/plain");
            return;
        }
        start = *from;
        response.status = 206;
        response.set_header("Content-Range",
            "bytes " + std::to_string(start) + "-" + std::to_string(m_size - 1) + "/" + std::to_string(m_size));
    }
    auto const length = m_size - start;

    // Writes the piece at body offset `sent`; false ends the response early.
    auto write_piece = [this, rules, start, length](std::uint64_t sent, httplib::DataSink& sink) -> bool {
        // Limits count from the start of this body, not of the file: a resume at 500 with
        // cut_after 100 ends after file byte 599.
        if (rules.cut_after && sent >= *rules.cut_after)
            return false;
        // This holds for every piece past the stall point too, but once released the wait returns
        // immediately.
        if (rules.stall_after && sent >= *rules.stall_after && !wait_out_stall())
            return false;
        if (rules.piece_delay.count() > 0)
            std::this_thread::sleep_for(rules.piece_delay);
        auto piece = std::min<std::uint64_t>(rules.piece_bytes, length - sent);
        // Pieces shrink to end exactly on a limit. With 65536-byte pieces and cut_after 100000,
        // the body is 65536 bytes, then 34464, then the cut.
        if (rules.cut_after)
            piece = std::min(piece, *rules.cut_after - sent);
        // The check on sent keeps the subtraction from wrapping once the stall point is passed.
        if (rules.stall_after && sent < *rules.stall_after)
            piece = std::min(piece, *rules.stall_after - sent);
        std::vector<char> buffer(static_cast<std::size_t>(piece));
        fill_generated_bytes(m_seed, start + sent, buffer.data(), buffer.size());
        if (!sink.write(buffer.data(), buffer.size()))
            return false;
        m_bytes_sent += piece;
        return true;
    };

    if (rules.declare_length) {
        // The lambda owns a copy of write_piece, since the locals of serve() are gone when it
        // runs. A cut leaves the client short of the declared length.
        response.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
            [write_piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                return write_piece(offset, sink);
            });
        return;
    }
    response.set_chunked_content_provider("application/octet-stream",
        [write_piece, length](std::size_t offset, httplib::DataSink& sink) {
            // Without a declared length only done() marks a complete body. A cut returns false
            // before that, so the final chunk is missing.
            if (offset >= length) {
                sink.done();
                return true;
            }
            return write_piece(offset, sink);
        });
}

} // namespace dovoz::testing
