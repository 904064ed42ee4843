/*
 * A blocking loopback TCP client that owns one descriptor from a successful connect until
 * destruction or a move. Sending loops until all bytes are handed over. Both reading methods fix
 * one deadline at their start and wait through the same poll helper before each receive, so a peer
 * that trickles bytes cannot stretch the limit.
 */
#include "support/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace dovoz::testing {

std::optional<RawConnection> RawConnection::open(int port, bool ipv6)
{
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    int result = -1;
    if (ipv6) {
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return RawConnection(fd);
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
RawConnection::RawConnection(RawConnection&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept
{
    // Without this check a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

RawConnection::~RawConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the test program. One call may take only part of the bytes, hence the
        // loop.
        auto sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool RawConnection::readable_before(std::chrono::steady_clock::time_point deadline) const
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry { m_fd, POLLIN, 0 };
    // Poll treats a negative timeout as endless, so a passed deadline must be caught first. A
    // remainder under one millisecond is cut to 0 and counts as passed. A hangup also makes poll
    // return above 0, and the following receive then reports it.
    return left.count() > 0 && ::poll(&entry, 1, static_cast<int>(left.count())) > 0;
}

std::string RawConnection::read_until_closed(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string received;
    char buffer[4096];
    while (readable_before(deadline)) {
        auto got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
}

bool RawConnection::closed_by_peer(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (readable_before(deadline)) {
        // Bytes that arrive before the close are read and dropped; left in the buffer, they would
        // hide the end of file behind them.
        if (::recv(m_fd, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
    return false;
}

std::string raw_get(std::string const& target)
{
    // The empty line ends the headers. No "Connection: close" is sent, so a server may keep the
    // connection open after its answer and read_until_closed then lasts until its limit.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

} // namespace dovoz::testing
