#include <gtest/gtest.h>

#include <string>

#include "parlendo/MemberAddress.h"

// What an import takes as a member's address, and why it refuses the others.
TEST(MemberAddress, TakesWhatSendCanSendTo)
{
    struct Case
    {
        std::string address;
        const char* reason; // nullptr: taken
    };
    const Case cases[] = {
        {"ann@example.org", nullptr},
        {"ann.lee+news@mail.example.org", nullptr},
        {"o'brien@example.org", nullptr},
        {"zo\xC3\xAB@m\xC3\xBCller.de", nullptr}, // SMTPUTF8 local part, IDN domain
        {"ann@[192.0.2.1]", nullptr},
        {"", "no address"},
        {"ann.example.org", "no \"@\""},
        {"ann@lee@example.org", "more than one \"@\""},
        {"ann lee@example.org", "a blank inside the address"},
        {"ann@exa mple.org", "a blank inside the address"},
        {"ann@example..org", "domain: not a host name"},
        {"ann@exam!ple.org", "domain: not a host name"},
        {"@example.org", "nothing before \"@\""},
        {"ann@", "no domain after \"@\""},
        {"ann@example.org>", "a control character or an angle bracket"},
        {"ann@exam\tple.org", "a control character or an angle bracket"},
        {"caf\xE9@example.org", "not valid UTF-8"},
        {std::string(242, 'a') + "@example.org", nullptr}, // 254 bytes
        {std::string(243, 'a') + "@example.org", "longer than 254 bytes"},
    };
    for (const Case& c : cases)
    {
        std::string key;
        std::string reason;
        const bool taken = CheckMemberAddress(c.address, key, reason);
        EXPECT_EQ(taken, c.reason == nullptr) << c.address << ": " << reason;
        if (c.reason != nullptr)
            EXPECT_EQ(reason, c.reason) << c.address;
        else
            EXPECT_EQ(key, MemberKey(c.address)) << c.address;
    }
}

// One member whatever the letter case, the Unicode form or the form of the domain.
TEST(MemberAddress, OneMemberInEveryForm)
{
    const std::string same[][2] = {
        {"Ann.Lee@Example.ORG", "ann.lee@example.org"},
        {"info@m\xC3\xBCller.de", "INFO@xn--mller-kva.de"},
        {"zo\xC3\xAB@example.org", "zoe\xCC\x88@example.org"}, // precomposed and combining
        {"ann@example.org  ", "ann@example.org"},              // a stored address's blanks
    };
    for (const auto& pair : same)
        EXPECT_EQ(MemberKey(pair[0]), MemberKey(pair[1])) << pair[0];
    EXPECT_NE(MemberKey("ann@example.org"), MemberKey("anne@example.org"));
}
