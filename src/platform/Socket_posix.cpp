#include "platform/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform
{

namespace
{

// Linux reports a write to a closed peer as EPIPE only when asked; macOS uses a socket option.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// Buffer for gethostname: POSIX HOST_NAME_MAX is 255 on Linux, plus the NUL.
constexpr std::size_t kHostNameBuffer = 256;

int Fd(SocketHandle socket)
{
    return static_cast<int>(socket);
}

// One wait for the events: 1 ready (an error or hang-up counts as ready, the next call on the
// socket reports it), 0 not yet or interrupted, -1 the wait failed. poll rather than select:
// select cannot watch a descriptor at or above FD_SETSIZE.
int WaitFor(SocketHandle socket, short events, unsigned timeoutMs)
{
    pollfd entry{Fd(socket), events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(timeoutMs));
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    return (entry.revents & POLLNVAL) ? -1 : 1;
}

// Waits for a non-blocking connect to finish, in slices so that a cancel check is asked
// between them; true when it succeeded.
bool FinishConnect(int fd, unsigned timeoutMs, const CancelCheck& cancel)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || (cancel && cancel()))
            return false;
        pollfd entry{fd, POLLOUT, 0};
        const int ready =
            ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, kCancelSliceMs)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0)
            break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// What OpenStreamSocket sets on its sockets, for an accepted one: no SIGPIPE, no delay of small
// writes, blocking (BSD systems pass the listening socket's O_NONBLOCK on; Linux does not).
void SetUpAccepted(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef SO_NOSIGPIPE
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

} // namespace

SocketHandle OpenStreamSocket()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return kNoSocket;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int on = 1;
    // The pieces of one message follow each other without waiting for an acknowledgement.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef SO_NOSIGPIPE
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return fd;
}

void CloseSocket(SocketHandle socket)
{
    if (socket != kNoSocket)
        ::close(Fd(socket));
}

bool ConnectIPv4(SocketHandle socket, std::uint32_t address, std::uint16_t port, unsigned timeoutMs,
                 const CancelCheck& cancel)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    const int fd = Fd(socket);
    const auto* target = reinterpret_cast<const sockaddr*>(&peer);
    if (timeoutMs == 0)
    {
        int rc = 0;
        do
            rc = ::connect(fd, target, sizeof peer);
        while (rc < 0 && errno == EINTR);
        return rc == 0;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    bool ok = ::connect(fd, target, sizeof peer) == 0;
    if (!ok && (errno == EINPROGRESS || errno == EINTR))
        ok = FinishConnect(fd, timeoutMs, cancel);
    return ::fcntl(fd, F_SETFL, flags) == 0 && ok;
}

bool SetSendTimeout(SocketHandle socket, unsigned timeoutMs)
{
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    return ::setsockopt(Fd(socket), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

long SendSome(SocketHandle socket, const char* data, std::size_t length)
{
    ssize_t sent = 0;
    do
        sent = ::send(Fd(socket), data, length, kSendFlags | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return static_cast<long>(sent);
}

int WaitWritable(SocketHandle socket, unsigned timeoutMs)
{
    // An error or hang-up is "writable": the next send reports it.
    return WaitFor(socket, POLLOUT, timeoutMs);
}

long ReceiveSome(SocketHandle socket, char* buffer, std::size_t size)
{
    ssize_t received = 0;
    do
        received = ::recv(Fd(socket), buffer, size, 0);
    while (received < 0 && errno == EINTR);
    return received < 0 ? -1 : static_cast<long>(received);
}

int WaitReadable(SocketHandle socket, unsigned timeoutMs)
{
    // A hang-up or error is "readable": the next receive reports it.
    return WaitFor(socket, POLLIN, timeoutMs);
}

SocketHandle ListenOnLoopback(int backlog)
{
    // Made non-inheritable at creation where the system can (no child started by another thread
    // in between gets it), and non-blocking so that a connection reset between the wait and the
    // accept cannot leave accept waiting.
#ifdef SOCK_CLOEXEC
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#else
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0)
    {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    }
#endif
    if (fd < 0)
        return kNoSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0)
    {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

int AcceptConnection(SocketHandle listening, SocketHandle& accepted)
{
    accepted = kNoSocket;
    int fd = -1;
    do
#ifdef SOCK_CLOEXEC
        fd = ::accept4(Fd(listening), nullptr, nullptr, SOCK_CLOEXEC);
#else
        fd = ::accept(Fd(listening), nullptr, nullptr);
#endif
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
    {
        // Linux reports the network errors of a connection still being set up through accept
        // (accept(2), "Error handling"): that connection is gone, the next one is not.
        const bool none = errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ||
                          errno == EPROTO || errno == ENETDOWN || errno == ENOPROTOOPT ||
                          errno == EHOSTDOWN || errno == EHOSTUNREACH || errno == ENETUNREACH ||
                          errno == EOPNOTSUPP;
        return none ? 0 : -1;
    }
#ifndef SOCK_CLOEXEC
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
    SetUpAccepted(fd);
    accepted = fd;
    return 1;
}

int WaitAnyReadable(std::span<const SocketHandle> sockets, unsigned timeoutMs,
                    std::vector<bool>& readable)
{
    readable.assign(sockets.size(), false);
    std::vector<pollfd> entries;
    entries.reserve(sockets.size());
    for (const SocketHandle socket : sockets)
        entries.push_back(pollfd{Fd(socket), POLLIN, 0});
    const int ready = ::poll(entries.data(), entries.size(), static_cast<int>(timeoutMs));
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    int count = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].revents & POLLNVAL)
            return -1;
        // A hang-up or error is "readable": the next receive or accept reports it.
        if (entries[i].revents != 0)
        {
            readable[i] = true;
            ++count;
        }
    }
    return count;
}

std::string FullyQualifiedHostName()
{
    char name[kHostNameBuffer] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return {};
    const std::string host = name;
    if (host.find('.') != std::string::npos)
        return host;
    // A bare host name: the resolver's canonical name for it may carry the domain.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return {};
    std::string canonical = found->ai_canonname != nullptr ? found->ai_canonname : "";
    ::freeaddrinfo(found);
    return canonical.find('.') != std::string::npos ? canonical : std::string();
}

} // namespace platform
