#pragma once
// A fake model-file mirror on loopback. It serves one generated file, whose
// bytes follow from a seed and their offset (so any range is cheap and the
// file never has to exist anywhere), the way a download host does: 200 with
// the whole file, 206 for "Range: bytes=N-", 416 once N reaches the end.
// Between requests a test can make it ignore ranges, answer an error status,
// leave out the length, trickle, cut the connection or stall after some
// bytes, or redirect. Every request is recorded by its LoopbackServer;
// responses are written on the server's threads.

#include "support/loopback_server.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz::testing {

// Bytes [offset, offset + length) of the generated file with this seed.
void fill_generated_bytes(std::uint64_t seed, std::uint64_t offset, char* out, std::size_t length);
[[nodiscard]] std::string generated_bytes(std::uint64_t seed, std::uint64_t offset, std::size_t length);
// The lowercase hexadecimal SHA-256 of the first size bytes.
[[nodiscard]] std::string generated_sha256(std::uint64_t seed, std::uint64_t size);
// Writes bytes [0, length) of the generated file to path, as a partial download would hold them.
void write_generated_file(std::filesystem::path const& path, std::uint64_t seed, std::uint64_t length);

struct MirrorBehaviour {
    // False: every answer is 200 with the whole file, whatever the Range.
    bool honour_range { true };
    // Not 0: every answer is this status with a short text body.
    int status { 0 };
    // False: the body goes chunked, without Content-Length.
    bool declare_length { true };
    // The connection closes after this many body bytes of a response.
    std::optional<std::uint64_t> cut_after {};
    // After this many body bytes of a response nothing more is sent until
    // release_stall() or the server stops.
    std::optional<std::uint64_t> stall_after {};
    // The body is written in pieces of this size, with this pause before each.
    std::size_t piece_bytes { 64 * 1024 };
    std::chrono::milliseconds piece_delay { 0 };
    // Not empty: every answer is a 302 to this URL.
    std::string redirect_to {};
};

class FakeMirror {
public:
    // Starts serving at once; throws when it cannot listen.
    explicit FakeMirror(std::uint64_t size, std::uint64_t seed = 1);

    void set_behaviour(MirrorBehaviour behaviour);
    void release_stall();

    // Every path serves the file.
    [[nodiscard]] std::string url(std::string_view path = "/model.gguf") const { return m_server.url(path); }
    [[nodiscard]] std::uint64_t size() const { return m_size; }
    [[nodiscard]] std::uint64_t seed() const { return m_seed; }
    // Of the whole file; computed once.
    [[nodiscard]] std::string const& sha256();
    // Body bytes written so far, over all responses.
    [[nodiscard]] std::uint64_t bytes_sent() const { return m_bytes_sent.load(); }

    [[nodiscard]] LoopbackServer& server() { return m_server; }

private:
    void serve(httplib::Request const& request, httplib::Response& response);
    MirrorBehaviour behaviour();
    // Waits while a stall holds; false when the server is stopping.
    bool wait_out_stall();

    std::uint64_t const m_size;
    std::uint64_t const m_seed;
    std::atomic<std::uint64_t> m_bytes_sent { 0 };

    std::mutex m_mutex;
    MirrorBehaviour m_behaviour;       // Guarded by m_mutex.
    bool m_stall_released { false };   // Guarded by m_mutex.
    std::optional<std::string> m_sha256; // Guarded by m_mutex.

    LoopbackServer m_server;
};

} // namespace dovoz::testing
