#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CPreviewRun.h"
#include "app/CTestSend.h"
#include "app/MessageBuilder.h"
#include "mime/CMailMessage.h"
#include "recipients/RecipientFile.h"

namespace
{

TEST(PreviewFileName, KeepsSafeBytesAndNumbersTheMember)
{
    struct Case
    {
        std::size_t position;
        std::string address;
        std::string name;
    };
    const Case cases[] = {
        {1, "anna@example.org", "000001-anna@example.org.eml"},
        {42, "o'neil+news@example.org", "000042-o_neil+news@example.org.eml"},
        {7, "a/b\\c:d*e?f\"g<h>i|j@x", "000007-a_b_c_d_e_f_g_h_i_j@x.eml"},
        {3, "zo\xc3\xab@example.org", "000003-zo__@example.org.eml"},
        {999999, "..@..", "999999-..@...eml"},
        {5, std::string(300, 'a') + "@x", "000005-" + std::string(100, 'a') + ".eml"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPreviewRun::FileName(c.position, c.address), c.name) << c.address;
}

TEST(PreviewServerText, UndoesDotStuffingAndEndsWithALineEnd)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\n..b\r\n", "a\r\n.b\r\n"}, {"..\r\n", ".\r\n"},      {"...x\r\n", "..x\r\n"},
        {"x.y\r\n. z", "x.y\r\n z\r\n"}, {"no end", "no end\r\n"}, {"", "\r\n"},
    };
    for (const auto& [wire, stored] : cases)
        EXPECT_EQ(CPreviewRun::ServerText(wire), stored) << wire;
}

TEST(PendingAddressesOf, WalksTheTextAsAPassDoes)
{
    const std::string text = "0 anna@example.org\r\n1 bert@example.org\r\n0   carl@x  \r\n"
                             "0\r\n2 dora@x\r\n0 eve@x";
    EXPECT_EQ(PendingAddressesOf(text),
              (std::vector<std::string>{"anna@example.org", "carl@x", "eve@x"}));
    StatusFileText built;
    built.Add("a@x \r\n");
    built.Add("b\nc@x");
    EXPECT_EQ(PendingAddressesOf(built.Text()), (std::vector<std::string>{"a@x", "b c@x"}));
}

TEST(TestSendAddress, AcceptsMailboxesOnly)
{
    const std::pair<std::string, bool> cases[] = {
        {"tester@example.net", true},
        {"a+b.c@d", true},
        {"", false},
        {"no-at-sign", false},
        {"@example.net", false},
        {"tester@", false},
        {"two words@example.net", false},
        {"a@b\r\nRCPT TO:<x@y>", false},
        {"<a@b>", false},
        {"a@b, c@d", false},
        {"zo\xc3\xab@example.net", false},
        {std::string(250, 'a') + "@b.c", true},
        {std::string(251, 'a') + "@b.c", false},
    };
    for (const auto& [address, valid] : cases)
        EXPECT_EQ(CTestSend::IsValidAddress(address), valid) << address;
}

TEST(TestMessage, IsPersonalisedForTheMemberAndAddressedToTheTester)
{
    ListInfo list;
    list.m_strEmail = "list@example.org";
    list.m_strCharset = "utf-8";
    MessageContent content;
    content.subject = "Hello [NAME]";
    content.textBody = "for [EMAIL]";
    CMailMessage message;
    std::string unreadable;
    ASSERT_TRUE(BuildTestMessage(message, content, list, "Anna", "anna@example.org",
                                 "tester@example.net", unreadable));
    ASSERT_EQ(message.GetRecipientCount(CMailMessage::To), 1);
    EXPECT_EQ(message.GetRecipient(0)->m_strAddress, "tester@example.net");
    EXPECT_EQ(message.GetRecipient(0)->m_strName, "Anna");
    EXPECT_EQ(message.GetRecipientCount(CMailMessage::Cc), 0);
    EXPECT_EQ(message.GetRecipientCount(CMailMessage::Bcc), 0);
    EXPECT_EQ(message.m_strSubject, "Hello Anna");
    EXPECT_NE(message.GetText().find("for anna@example.org"), std::string::npos);
}

} // namespace
