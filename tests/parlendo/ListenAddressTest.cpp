#include <gtest/gtest.h>

#include <string>

#include "parlendo/ListenAddress.h"

// What --listen takes: numeric addresses only, the IPv6 one in brackets, and a port.
TEST(ListenAddress, TakesNumericAddressesWithAPortOnly)
{
    struct Case
    {
        const char* text;
        const char* host; // nullptr: refused
        int port;
        bool ipv6;
    };
    const Case cases[] = {
        {"127.0.0.1:8058", "127.0.0.1", 8058, false},
        {"0.0.0.0:1", "0.0.0.0", 1, false},
        {"[::1]:8058", "::1", 8058, true},
        {"[2001:db8::7]:65535", "2001:db8::7", 65535, true},
        {"127.0.0.1", nullptr, 0, false},        // no port
        {"127.0.0.1:", nullptr, 0, false},       // empty port
        {"127.0.0.1:0", nullptr, 0, false},      // port 0 picks any
        {"127.0.0.1:65536", nullptr, 0, false},  // beyond TCP's ports
        {"127.0.0.1:+80", nullptr, 0, false},    // a sign
        {"127.0.0.1: 80", nullptr, 0, false},    // a blank
        {"127.0.0.1:080000", nullptr, 0, false}, // too many digits
        {"localhost:8058", nullptr, 0, false},   // a name, not an address
        {"127.1:8058", nullptr, 0, false},       // a short form inet_aton would take
        {"::1:8058", nullptr, 0, false},         // IPv6 without brackets
        {"[::1]8058", nullptr, 0, false},        // no colon after the bracket
        {"[::1:8058", nullptr, 0, false},        // no closing bracket
        {"[127.0.0.1]:8058", nullptr, 0, false}, // IPv4 in brackets
        {"[fe80::1%eth0]:8058", nullptr, 0, false},
        {":8058", nullptr, 0, false},
    };
    for (const Case& c : cases)
    {
        ListenAddress address;
        std::string reason;
        const bool taken = ParseListenAddress(c.text, address, reason);
        EXPECT_EQ(taken, c.host != nullptr) << c.text << ": " << reason;
        if (c.host == nullptr)
        {
            EXPECT_FALSE(reason.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(address.ipv6, c.ipv6) << c.text;
        EXPECT_EQ(address.Text(), c.text);
    }
}
