#include "platform/Socket.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/WideText.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform
{

namespace
{

// Buffer for the DNS host name: a domain name holds at most 255 octets (RFC 1035 section
// 2.3.4), one more for the terminating zero.
constexpr DWORD kHostNameBuffer = 256;

// Largest piece handed to one blocking send: 64 KiB (the largest TCP window without window
// scaling, RFC 7323 section 2) keeps each call short, so the next cancel check follows soon.
constexpr std::size_t kSendChunk = 64 * 1024;

SOCKET Sock(SocketHandle socket)
{
    return static_cast<SOCKET>(socket);
}

// 1 ready, 0 not yet, -1 the wait failed; a failed connect shows in the error set.
int WaitFor(SOCKET s, bool forWrite, unsigned timeoutMs, bool* failedConnect = nullptr)
{
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval limit{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    const int count = forWrite ? ::select(0, nullptr, &ready, &failed, &limit)
                               : ::select(0, &ready, nullptr, nullptr, &limit);
    if (count == SOCKET_ERROR)
        return -1;
    if (failedConnect != nullptr && FD_ISSET(s, &failed))
        *failedConnect = true;
    return count > 0 ? 1 : 0;
}

// Waits for a non-blocking connect to finish, in slices so that a cancel check is asked
// between them; true when it succeeded.
bool FinishConnect(SOCKET s, unsigned timeoutMs, const CancelCheck& cancel)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || (cancel && cancel()))
            return false;
        bool failed = false;
        const int ready = WaitFor(
            s, true, static_cast<unsigned>(std::min<long long>(left, kCancelSliceMs)), &failed);
        if (ready < 0 || failed)
            return false;
        if (ready > 0)
            return true;
    }
}

// Puts the socket in blocking (false) or non-blocking (true) mode.
bool SetNonBlocking(SOCKET s, bool on)
{
    u_long mode = on ? 1 : 0;
    return ::ioctlsocket(s, FIONBIO, &mode) == 0;
}

} // namespace

SocketHandle OpenStreamSocket()
{
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<SocketHandle>(s);
}

void CloseSocket(SocketHandle socket)
{
    if (socket != kNoSocket)
        ::closesocket(Sock(socket));
}

bool ConnectIPv4(SocketHandle socket, std::uint32_t address, std::uint16_t port, unsigned timeoutMs,
                 const CancelCheck& cancel)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = address;
    const SOCKET s = Sock(socket);
    const auto* target = reinterpret_cast<const sockaddr*>(&peer);
    if (timeoutMs == 0)
        return ::connect(s, target, sizeof peer) == 0;
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    bool ok = ::connect(s, target, sizeof peer) == 0;
    if (!ok && ::WSAGetLastError() == WSAEWOULDBLOCK)
        ok = FinishConnect(s, timeoutMs, cancel);
    nonBlocking = 0;
    return ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0 && ok;
}

bool SetSendTimeout(SocketHandle socket, unsigned timeoutMs)
{
    const DWORD limit = timeoutMs;
    return ::setsockopt(Sock(socket), SOL_SOCKET, SO_SNDTIMEO,
                        reinterpret_cast<const char*>(&limit), sizeof limit) == 0;
}

long SendSome(SocketHandle socket, const char* data, std::size_t length)
{
    // Winsock has no per-call non-blocking flag: a send is made only when select finds room,
    // and it is kept to one chunk, so it returns as soon as the stack has taken that much (the
    // send time-out bounds it otherwise).
    const int ready = WaitFor(Sock(socket), true, 0);
    if (ready <= 0)
        return ready;
    const int chunk = length > kSendChunk ? static_cast<int>(kSendChunk) : static_cast<int>(length);
    const int sent = ::send(Sock(socket), data, chunk, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int WaitWritable(SocketHandle socket, unsigned timeoutMs)
{
    return WaitFor(Sock(socket), true, timeoutMs);
}

long ReceiveSome(SocketHandle socket, char* buffer, std::size_t size)
{
    const int chunk = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
    const int received = ::recv(Sock(socket), buffer, chunk, 0);
    return received == SOCKET_ERROR ? -1 : received;
}

int WaitReadable(SocketHandle socket, unsigned timeoutMs)
{
    // Winsock's fd_set is a list of handles, so select has no descriptor-number limit here.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Sock(socket), &readable);
    timeval limit{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &limit);
    if (ready == SOCKET_ERROR)
        return -1;
    return ready > 0 ? 1 : 0;
}

SocketHandle ListenOnLoopback(int backlog)
{
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // Without it, a socket of another program that asks for SO_REUSEADDR may bind the same port
    // and take connections meant for this one.
    const BOOL on = TRUE;
    const bool exclusive = ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                                        reinterpret_cast<const char*>(&on), sizeof on) == 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!exclusive || ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, backlog) != 0 || !SetNonBlocking(s, true))
    {
        ::closesocket(s);
        return kNoSocket;
    }
    return static_cast<SocketHandle>(s);
}

int AcceptConnection(SocketHandle listening, SocketHandle& accepted)
{
    accepted = kNoSocket;
    const SOCKET s = ::accept(Sock(listening), nullptr, nullptr);
    if (s == INVALID_SOCKET)
    {
        // A connection reset before it was taken is gone; the next one is not.
        const int error = ::WSAGetLastError();
        return error == WSAEWOULDBLOCK || error == WSAECONNRESET || error == WSAEINTR ? 0 : -1;
    }
    // An accepted socket has the listening one's properties, among them the non-blocking mode,
    // and is inherited by child processes unless told otherwise.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    if (!SetNonBlocking(s, false))
    {
        ::closesocket(s);
        return 0;
    }
    accepted = static_cast<SocketHandle>(s);
    return 1;
}

int WaitAnyReadable(std::span<const SocketHandle> sockets, unsigned timeoutMs,
                    std::vector<bool>& readable)
{
    readable.assign(sockets.size(), false);
    if (sockets.size() > FD_SETSIZE)
        return -1;
    if (sockets.empty())
    {
        // select refuses three empty sets.
        ::Sleep(timeoutMs);
        return 0;
    }
    fd_set set;
    FD_ZERO(&set);
    for (const SocketHandle socket : sockets)
        FD_SET(Sock(socket), &set);
    timeval limit{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    const int ready = ::select(0, &set, nullptr, nullptr, &limit);
    if (ready == SOCKET_ERROR)
        return -1;
    int count = 0;
    for (std::size_t i = 0; i < sockets.size(); ++i)
    {
        if (FD_ISSET(Sock(sockets[i]), &set))
        {
            readable[i] = true;
            ++count;
        }
    }
    return count;
}

std::string FullyQualifiedHostName()
{
    // The DNS host name with its primary domain suffix; a machine outside any domain gives
    // its bare host name, which is no fully-qualified name.
    wchar_t name[kHostNameBuffer] = {};
    DWORD size = kHostNameBuffer;
    if (!::GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size) || size == 0)
        return {};
    std::u16string wide(reinterpret_cast<const char16_t*>(name), size);
    std::string fqdn = Utf8From(wide);
    return fqdn.find('.') != std::string::npos ? fqdn : std::string();
}

} // namespace platform
