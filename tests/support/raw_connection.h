#pragma once
// A plain TCP client connection to a loopback port, for tests that need to
// send HTTP byte by byte, stall half-way or never send at all.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz::testing {

class RawConnection {
public:
    // Connects to 127.0.0.1 (or [::1]) on port; nothing when refused.
    static std::optional<RawConnection> open(int port, bool ipv6 = false);

    RawConnection(RawConnection&& other) noexcept;
    RawConnection& operator=(RawConnection&& other) noexcept;
    RawConnection(RawConnection const&) = delete;
    RawConnection& operator=(RawConnection const&) = delete;
    ~RawConnection();

    bool send(std::string_view bytes);
    // Everything the peer sends until it closes, or until limit passes.
    std::string read_until_closed(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True once the peer has closed the connection (read gives end of file
    // or a reset) within limit.
    bool closed_by_peer(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    explicit RawConnection(int fd) : m_fd(fd) { }
    bool readable_before(std::chrono::steady_clock::time_point deadline) const;

    int m_fd { -1 };
};

// One whole HTTP/1.1 request for target, for sending as raw bytes.
[[nodiscard]] std::string raw_get(std::string const& target);

} // namespace dovoz::testing
