#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where parlendo serve listens: a numeric IP address and a port, written "ADDRESS:PORT" for
// IPv4 ("127.0.0.1:8058") and "[ADDRESS]:PORT" for IPv6 ("[::1]:8058", RFC 3986 section 3.2.2).
struct ListenAddress
{
    std::string host; // without brackets
    std::uint16_t port = 0;
    bool ipv6 = false;

    // As written on the command line.
    std::string Text() const;
};

// The service's default: the loopback address, for a reverse proxy on the same machine, and a
// port named after the one-click unsubscription's RFC 8058.
inline constexpr const char* kDefaultListenAddress = "127.0.0.1:8058";

// Reads the text strictly: a dotted IPv4 address or a bracketed IPv6 address (no host name,
// no zone), a colon and a port of 1 to 65535 in decimal digits. False with the reason.
bool ParseListenAddress(std::string_view text, ListenAddress& address, std::string& reason);
