#include "platform/Socket.h"

// The resolver and address calls are the same on both socket layers; only their headers and
// the type of an address length differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace platform
{

namespace
{

#ifdef _WIN32
using NativeSocket = SOCKET;
using AddressLength = int;
#else
using NativeSocket = int;
using AddressLength = socklen_t;
#endif

constexpr const char* kTextNoName = "no server name";
constexpr const char* kTextNoAddress = "the name has no IPv4 address";

} // namespace

// A dotted address is taken as it is; a name is looked up with getaddrinfo, which, unlike
// gethostbyname, is safe to call from several threads.
bool ResolveIPv4(const std::string& host, std::uint32_t& address)
{
    std::string why;
    return ResolveIPv4(host, address, why);
}

bool ResolveIPv4(const std::string& host, std::uint32_t& address, std::string& why)
{
    why.clear();
    in_addr dotted{};
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1)
    {
        address = dotted.s_addr;
        return true;
    }
    if (host.empty())
    {
        why = kTextNoName;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int failed = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (failed != 0 || found == nullptr)
    {
        why = failed != 0 ? ::gai_strerror(failed) : kTextNoAddress;
        return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return true;
}

std::uint16_t BoundPort(SocketHandle socket)
{
    sockaddr_in local{};
    AddressLength size = sizeof local;
    if (::getsockname(static_cast<NativeSocket>(socket), reinterpret_cast<sockaddr*>(&local),
                      &size) != 0 ||
        local.sin_family != AF_INET)
        return 0;
    return ntohs(local.sin_port);
}

std::string LocalAddressText(SocketHandle socket)
{
    sockaddr_storage local{};
    AddressLength size = sizeof local;
    if (::getsockname(static_cast<NativeSocket>(socket), reinterpret_cast<sockaddr*>(&local),
                      &size) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* address = nullptr;
    if (local.ss_family == AF_INET)
        address = &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr;
    else if (local.ss_family == AF_INET6)
        address = &reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr;
    if (address == nullptr || ::inet_ntop(local.ss_family, address, text, sizeof text) == nullptr)
        return {};
    return text;
}

} // namespace platform
