/*
 * Splits "HOST:PORT" or "[HOST]:PORT" into its parts and checks both, the host first, so a text
 * with two mistakes is reported for its host. Brackets alone decide between IPv6 and IPv4.
 */
#include "parlendo/ListenAddress.h"

#include <arpa/inet.h>

#include <algorithm>

namespace
{

constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned long kMaxPort = 65535;
constexpr const char* kNoPort = "no \":PORT\" after the address";
constexpr const char* kBadPort = "the port is not a number from 1 to 65535";
constexpr const char* kBadIpv4 = "not a numeric IPv4 address (such as 127.0.0.1)";
constexpr const char* kBadIpv6 = "not a numeric IPv6 address in brackets (such as [::1])";

bool ParsePort(std::string_view text, std::uint16_t& port)
{
    // The limit of five digits keeps std::stoul from throwing on a huge number: 99999 still
    // converts and is then refused by the range check.
    if (text.empty() || text.size() > kMaxPortDigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const unsigned long value = std::stoul(std::string(text));
    if (value == 0 || value > kMaxPort)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// inet_pton takes only the numeric forms, in full: "127.1" and "::1%eth0" are no addresses.
bool IsNumericAddress(const std::string& host, bool ipv6)
{
    // 16 bytes hold an IPv6 address, the larger of the two; only the result of the conversion
    // matters.
    unsigned char bytes[16];
    return ::inet_pton(ipv6 ? AF_INET6 : AF_INET, host.c_str(), bytes) == 1;
}

} // namespace

std::string ListenAddress::Text() const
{
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ParseListenAddress(std::string_view text, ListenAddress& address, std::string& reason)
{
    ListenAddress parsed;
    std::string_view port;
    if (text.starts_with('['))
    {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
        {
            reason = kBadIpv6;
            return false;
        }
        parsed.ipv6 = true;
        // In "[::1]:8080" the bracket closes at 4, so the host is the 3 characters from 1 and the
        // port starts at 6.
        parsed.host = std::string(text.substr(1, close - 1));
        if (close + 1 >= text.size() || text[close + 1] != ':')
        {
            reason = kNoPort;
            return false;
        }
        port = text.substr(close + 2);
    }
    else
    {
        // An IPv6 address without brackets, such as "::1:80", is split at its last colon and then
        // refused as IPv4.
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
        {
            reason = kNoPort;
            return false;
        }
        parsed.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    if (!IsNumericAddress(parsed.host, parsed.ipv6))
    {
        reason = parsed.ipv6 ? kBadIpv6 : kBadIpv4;
        return false;
    }
    if (!ParsePort(port, parsed.port))
    {
        reason = kBadPort;
        return false;
    }
    // The caller's address is written only here, so a refused text leaves it unchanged.
    address = std::move(parsed);
    return true;
}
