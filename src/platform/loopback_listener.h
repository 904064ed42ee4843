#pragma once
// TCP listeners on a loopback address and the connections they accept. The
// sockets never block: every wait takes a deadline on the steady clock, so
// no call outlives the time its caller has. Errors keep the system's error
// number, so a caller can tell an address in use from a machine without
// IPv6 loopback. One owner at a time per object; any thread.

#include "platform/process.h"
#include "platform/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dovoz {

using Deadline = std::chrono::steady_clock::time_point;

// An Error that also carries errno. Slices to Error, so TRY works on it.
struct SocketError : Error {
    int code;

    SocketError(int error_number, std::string text) : Error(std::move(text)), code(error_number) { }
    // The system's description of error_number, as the error text.
    static SocketError from_errno(int error_number);
};

template<typename T>
using SocketResult = Result<T, SocketError>;

// 127.0.0.1 or [::1].
enum class LoopbackAddress { IPv4, IPv6 };

class LoopbackConnection {
public:
    explicit LoopbackConnection(UniqueFd fd) : m_fd(std::move(fd)) { }

    // Up to buffer.size() bytes as soon as some arrive; 0 when the peer has
    // closed. Fails with ETIMEDOUT once the deadline passes.
    SocketResult<std::size_t> read_some(std::span<char> buffer, Deadline deadline);
    // All of bytes, or ETIMEDOUT once the deadline passes. A peer that went
    // away fails with its error; no SIGPIPE is raised.
    SocketResult<void> write_all(std::string_view bytes, Deadline deadline);

    [[nodiscard]] int fd() const { return m_fd.get(); }

private:
    UniqueFd m_fd;
};

class LoopbackListener {
public:
    // Listens on address and port; port 0 lets the system choose. An IPv6
    // listener takes IPv6 only, so it never holds the IPv4 port as well.
    static SocketResult<LoopbackListener> bind(LoopbackAddress address, std::uint16_t port);

    // The port the socket is bound to.
    SocketResult<std::uint16_t> local_port() const;
    // One pending connection without waiting; nothing when none is pending.
    SocketResult<std::optional<LoopbackConnection>> accept_pending();

    [[nodiscard]] int fd() const { return m_fd.get(); }

private:
    explicit LoopbackListener(UniqueFd fd) : m_fd(std::move(fd)) { }

    UniqueFd m_fd;
};

// Milliseconds from now until deadline for poll(): 0 once it has passed,
// rounded up so a wait never ends just before it.
[[nodiscard]] int poll_timeout_until(Deadline deadline);

} // namespace dovoz
