#include <gtest/gtest.h>

#include "app/LogText.h"

namespace
{

TEST(LogLineText, ControlCharactersAreShownEscaped)
{
    const struct
    {
        std::string in, out;
    } cases[] = {
        {"Recipient: \"Anna\" <anna@example.org>", "Recipient: \"Anna\" <anna@example.org>"},
        {"", ""},
        {"Response: 554 5.7.1 refused\r\n", "Response: 554 5.7.1 refused"},
        {"Response: 250-first\r\n554 second\r\n", "Response: 250-first\\x0d\\x0a554 second"},
        {"Recipient: \"Eve\rRecipient: \\\"forged\" <e@x>", // a CR would overwrite the line
         "Recipient: \"Eve\\x0dRecipient: \\\"forged\" <e@x>"},
        {"Eve\nTotal:1 Sent:1 Errors:0", "Eve\\x0aTotal:1 Sent:1 Errors:0"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"tab\there\x7f", "tab\\x09here\\x7f"},
        {"\r\nleading line ends stay visible", "\\x0d\\x0aleading line ends stay visible"},
        {"Zo\xc3\xab M\xfcller C:\\data\\", "Zo\xc3\xab M\xfcller C:\\data\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogLineText(c.in), c.out) << c.in;
}

} // namespace
