#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace platform
{

// A TCP socket of the system, held as an integer wide enough for a POSIX descriptor and a
// Winsock SOCKET alike (INVALID_SOCKET is all bits set, which reads as -1 here).
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Asked at every slice of a network wait: true ends the wait at once (the run's abort).
using CancelCheck = std::function<bool()>;

// Longest single wait of a connect, send or reply wait between two cancel checks: an abort
// is noticed within a twentieth of a second.
inline constexpr unsigned kCancelSliceMs = 50;

// Why a connect, a send or a wait gave up.
enum class SocketStop
{
    None,      // it did not give up
    TimedOut,  // the time allowed passed without progress
    Closed,    // the peer closed or reset the connection, or the system call failed
    Cancelled, // the cancel check asked to stop
};

// A new IPv4 stream socket that never raises SIGPIPE, is not inherited by child processes
// and sends small writes at once (TCP_NODELAY). kNoSocket when the system refuses.
SocketHandle OpenStreamSocket();

// Closes the socket; kNoSocket is ignored.
void CloseSocket(SocketHandle socket);

// Reads a dotted IPv4 address, else resolves the name and takes its first IPv4 address.
// The result is in network byte order. False when neither works.
bool ResolveIPv4(const std::string& host, std::uint32_t& address);
// As above; when the name does not resolve, `why` holds the resolver's reason ("Name or
// service not known").
bool ResolveIPv4(const std::string& host, std::uint32_t& address, std::string& why);

// Connects to the address (network order) and port (host order). With timeoutMs 0 the
// system's own connect limit applies; otherwise the attempt is abandoned after that time. The
// wait is made in slices of kCancelSliceMs, and a cancel check that answers true ends it.
bool ConnectIPv4(SocketHandle socket, std::uint32_t address, std::uint16_t port, unsigned timeoutMs,
                 const CancelCheck& cancel = {});

// Bounds every later blocking send on the socket; 0 leaves sends unbounded.
bool SetSendTimeout(SocketHandle socket, unsigned timeoutMs);

// One send call that does not wait for room in the socket's buffer: bytes taken (0 when
// there is no room now), or -1 on error (interrupted calls are repeated).
long SendSome(SocketHandle socket, const char* data, std::size_t length);

// Waits up to timeoutMs for room to send: 1 writable, 0 not yet, -1 the wait itself failed.
int WaitWritable(SocketHandle socket, unsigned timeoutMs);

// One receive call: bytes received (> 0), 0 on orderly close, -1 on error.
long ReceiveSome(SocketHandle socket, char* buffer, std::size_t size);

// Waits up to timeoutMs for data (or a close) to be readable: 1 readable, 0 not yet, -1 the
// wait itself failed.
int WaitReadable(SocketHandle socket, unsigned timeoutMs);

// A new IPv4 stream socket bound to 127.0.0.1 at a port the system picks (port 0), listening
// with room for `backlog` connections not yet accepted. It is not inherited by child processes,
// and it does not block (AcceptConnection never waits); on Windows no other socket may bind its
// port while it is open. kNoSocket when the system refuses.
SocketHandle ListenOnLoopback(int backlog);

// The local port (host order) a bound socket has; 0 when the system cannot give it.
std::uint16_t BoundPort(SocketHandle socket);

// Takes a connection waiting on a listening socket, without waiting for one: 1 with the new
// socket in `accepted` (blocking, never raising SIGPIPE, not inherited by child processes,
// TCP_NODELAY, as OpenStreamSocket makes them), 0 when none is waiting (or the one waiting went
// away before it was taken), -1 the system call failed.
int AcceptConnection(SocketHandle listening, SocketHandle& accepted);

// Waits up to timeoutMs for any of the sockets to be readable (data, a close, or a connection
// to accept): the number of readable ones with `readable` telling which (one entry per socket),
// 0 when none was in time, -1 the wait itself failed. An empty list waits out the time.
// Windows watches at most FD_SETSIZE (64) sockets in one call; more fail the wait.
int WaitAnyReadable(std::span<const SocketHandle> sockets, unsigned timeoutMs,
                    std::vector<bool>& readable);

// The machine's fully-qualified domain name (a name with a dot: the host name when it has
// one, else the resolver's canonical name for it), or an empty text when the system knows
// none.
std::string FullyQualifiedHostName();

// The local address of a connected socket as text: dotted IPv4, or IPv6 in its RFC 5952
// form; empty when the system cannot give it.
std::string LocalAddressText(SocketHandle socket);

} // namespace platform
