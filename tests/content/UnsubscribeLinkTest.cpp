#include <gtest/gtest.h>

#include <string>

#include "content/UnsubscribeLink.h"

namespace
{

// Tokens computed with Python's hmac module under this key.
const char kKey[] = "club-secret-0123456789abcdefghijklmnop";
const char kAnnaToken[] = "b0b96be7a416135d7cbc4da3107c4c370b73850db64c373bbeec780758d3a117";

// One pass from left to right: the list's LISTID and the member's address go in
// percent-encoded, so that a blank, "&" or a byte above 0x7F in either cannot end or split a
// query value, and a placeholder inside an inserted value stays text.
TEST(UnsubscribeLink, FillsListAddressAndToken)
{
    const struct
    {
        std::string target;
        std::string listId;
        std::string address;
        std::string filled;
    } cases[] = {
        {"https://lists.example.org/u?list=[LIST]&email=[EMAIL]&token=[TOKEN]", "news",
         "anna@example.org",
         "https://lists.example.org/u?list=news&email=anna%40example.org&token=" +
             std::string(kAnnaToken)},
        {"https://x.example/u?l=[LIST]", "Club News 7", "anna@example.org",
         "https://x.example/u?l=Club%20News%207"},
        {"https://x.example/u?l=[LIST]", "a&b=c", "anna@example.org",
         "https://x.example/u?l=a%26b%3Dc"},
        {"https://x.example/u?l=[LIST]", "Z\xc3\xbcrich-2026", "anna@example.org",
         "https://x.example/u?l=Z%C3%BCrich-2026"},
        {"https://x.example/u?l=[LIST]", "Z\xfcrich", "anna@example.org",
         "https://x.example/u?l=Z%FCrich"},
        {"https://x.example/[LIST]/[LIST]", "a.b_c~d", "anna@example.org",
         "https://x.example/a.b_c~d/a.b_c~d"},
        {"https://x.example/u?l=[LIST]&e=[EMAIL]", "[EMAIL]", "[LIST]@example.org",
         "https://x.example/u?l=%5BEMAIL%5D&e=%5BLIST%5D%40example.org"},
        {"mailto:leave@x.example?subject=leave%20[LIST]%20[EMAIL]", "news", "anna@example.org",
         "mailto:leave@x.example?subject=leave%20news%20anna%40example.org"},
        {"https://x.example/[list]/[LIST", "news", "anna@example.org",
         "https://x.example/[list]/[LIST"},
        {"https://x.example/u?l=[LIST]", "", "anna@example.org", "https://x.example/u?l="},
    };
    for (const auto& c : cases)
    {
        std::string filled;
        ASSERT_TRUE(FillUnsubscribeTarget(c.target, c.listId, c.address, kKey, filled)) << c.target;
        EXPECT_EQ(filled, c.filled) << c.target;
    }
}

} // namespace
