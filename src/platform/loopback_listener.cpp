/*
 * Opens listening sockets on loopback, accepts connections and moves bytes over them. Sockets are
 * created non-blocking, so the waiting happens in poll(). Reads and writes try the system call
 * first and turn to wait_to_retry() only when it fails, so bytes that have already arrived are
 * returned without a wait. bind() makes a listener, local_port() then tells which port it got, and
 * accept_pending() hands out its connections one by one.
 */
#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dovoz {

namespace {

// Waits until fd is ready for events or the deadline passes.
SocketResult<void> wait_ready(int fd, short events, Deadline deadline)
{
    for (;;) {
        pollfd entry { fd, events, 0 };
        int ready = ::poll(&entry, 1, poll_timeout_until(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return SocketError::from_errno(errno);
        if (ready == 0)
            return SocketError::from_errno(ETIMEDOUT);
        // An error or hang-up also counts as ready; the caller's next recv() or send() then
        // reports it.
        return {};
    }
}

// After a call on fd failed with errno: returns once the call is worth
// trying again; fails for any error but "would block", and at the deadline.
SocketResult<void> wait_to_retry(int fd, short events, Deadline deadline)
{
    // Read before anything else here, since a later call may overwrite errno. Callers must come
    // straight from the failed call.
    int error_number = errno;
    if (error_number == EINTR)
        return {};
    if (error_number != EAGAIN && error_number != EWOULDBLOCK)
        return SocketError::from_errno(error_number);
    // Without this check a socket that keeps turning ready could carry the caller's loop past the
    // deadline, because poll() reports readiness even with a timeout of 0.
    if (std::chrono::steady_clock::now() >= deadline)
        return SocketError::from_errno(ETIMEDOUT);
    return wait_ready(fd, events, deadline);
}

} // namespace

SocketError SocketError::from_errno(int error_number) { return SocketError(error_number, std::strerror(error_number)); }

int poll_timeout_until(Deadline deadline)
{
    auto now = std::chrono::steady_clock::now();
    if (deadline <= now)
        return 0;
    // Rounding down would turn the last 0.2 ms into a timeout of 0; rounding up gives 1.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

SocketResult<std::size_t> LoopbackConnection::read_some(std::span<char> buffer, Deadline deadline)
{
    for (;;) {
        // An empty buffer would also give 0, which callers take for a closed peer.
        auto got = ::recv(m_fd.get(), buffer.data(), buffer.size(), 0);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        TRY(wait_to_retry(m_fd.get(), POLLIN, deadline));
    }
}

SocketResult<void> LoopbackConnection::write_all(std::string_view bytes, Deadline deadline)
{
    while (!bytes.empty()) {
        auto sent = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // The kernel may take only part: if 400 of 1000 bytes go, the next round sends the other
        // 600. After a failure the caller can't tell how many were sent.
        if (sent >= 0)
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        else
            TRY(wait_to_retry(m_fd.get(), POLLOUT, deadline));
    }
    return {};
}

SocketResult<LoopbackListener> LoopbackListener::bind(LoopbackAddress address, std::uint16_t port)
{
    bool ipv6 = address == LoopbackAddress::IPv6;
    UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return SocketError::from_errno(errno);
    int result = 0;
    if (ipv6) {
        int only = 1;
        // Has to come before bind(), when the address is claimed.
        if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0)
            return SocketError::from_errno(errno);
        sockaddr_in6 socket_address {};
        socket_address.sin6_family = AF_INET6;
        socket_address.sin6_addr = in6addr_loopback;
        socket_address.sin6_port = htons(port);
        result = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&socket_address), sizeof socket_address);
    } else {
        sockaddr_in socket_address {};
        socket_address.sin_family = AF_INET;
        socket_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socket_address.sin_port = htons(port);
        result = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&socket_address), sizeof socket_address);
    }
    // listen() runs only after bind() succeeded, so errno belongs to whichever call failed.
    if (result != 0 || ::listen(fd.get(), 128) != 0)
        return SocketError::from_errno(errno);
    return LoopbackListener(std::move(fd));
}

SocketResult<std::uint16_t> LoopbackListener::local_port() const
{
    // Large enough for either address family; ss_family then tells which layout was filled in.
    sockaddr_storage bound {};
    socklen_t length = sizeof bound;
    if (::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return SocketError::from_errno(errno);
    if (bound.ss_family == AF_INET6)
        return static_cast<std::uint16_t>(ntohs(reinterpret_cast<sockaddr_in6 const*>(&bound)->sin6_port));
    return static_cast<std::uint16_t>(ntohs(reinterpret_cast<sockaddr_in const*>(&bound)->sin_port));
}

SocketResult<std::optional<LoopbackConnection>> LoopbackListener::accept_pending()
{
    for (;;) {
        // The flags are given again because an accepted socket does not inherit them from the
        // listener on Linux.
        int fd = ::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
            return std::optional<LoopbackConnection>(LoopbackConnection(UniqueFd(fd)));
        // A connection that was reset before we took it is simply gone.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return std::optional<LoopbackConnection> {};
        return SocketError::from_errno(errno);
    }
}

} // namespace dovoz
