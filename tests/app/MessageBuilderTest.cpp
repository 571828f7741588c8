#include <gtest/gtest.h>

#include <fstream>

#include "app/MessageBuilder.h"
#include "support/TestPaths.h"

namespace
{

struct BuilderFixture : testing::Test
{
    std::string dir = testsupport::MakeTempDir("builder");
    ListInfo list;
    MessageContent content;

    void SetUp() override
    {
        list.m_strFromName = "List";
        list.m_strEmail = "list@example.org";
        content.subject = "Hello [NAME]";
        content.textBody = "Dear [NAME]";
    }

    std::string File(const std::string& name)
    {
        std::ofstream(dir + name, std::ios::binary) << "contents of " << name;
        return dir + name;
    }

    // The file names of the root's file parts, in order.
    static std::vector<std::string> FileNames(const CMailMessage& message)
    {
        std::vector<std::string> names;
        for (int i = 0; i < message.m_rootPart.GetChildCount(); ++i)
        {
            const CMailBodyPart* part = message.m_rootPart.GetChild(i);
            if (!part->m_strFilePath.empty())
                names.push_back(part->m_strFileName);
        }
        return names;
    }
};

TEST_F(BuilderFixture, PathsWithCommasAndSemicolonsAreAttachedWhole)
{
    // Text only and with an HTML body alike: each path is one file, whatever it holds.
    for (const std::string html : {"", "<p>Dear [NAME]</p>"})
    {
        content.htmlBody = html;
        content.attachmentPaths = {File("terms, 2026.pdf"), File("a;b.txt"), File("plain.txt")};
        CMailMessage message;
        std::string unreadable;
        ASSERT_TRUE(
            BuildRecipientMessage(message, content, list, "Anna", "anna@example.org", unreadable))
            << unreadable;
        EXPECT_TRUE(message.IsMime());
        EXPECT_EQ(FileNames(message),
                  (std::vector<std::string>{"terms, 2026.pdf", "a;b.txt", "plain.txt"}))
            << html;
    }
}

TEST_F(BuilderFixture, AFileThatCannotBeAttachedFailsTheMessage)
{
    const std::string present = File("present.pdf");
    const std::string gone = dir + "gone.pdf";
    const struct
    {
        const char* name;
        std::string html;
        std::vector<std::string> attachments;
        std::vector<InlinePart> inlines;
    } cases[] = {
        {"text only, missing attachment", "", {present, gone}, {}},
        {"text only, the only attachment missing", "", {gone}, {}},
        {"text only, a directory", "", {present, dir}, {}},
        {"html, missing attachment", "<p>x</p>", {gone}, {}},
        {"html, missing inline part", "<p>x</p>", {}, {{gone, "<g@x>", "image/png"}}},
        {"html, inline part and missing attachment",
         "<p>x</p>",
         {present, gone},
         {{present, "<p@x>", "image/png"}}},
    };
    for (const auto& c : cases)
    {
        content.htmlBody = c.html;
        content.attachmentPaths = c.attachments;
        content.inlineParts = c.inlines;
        CMailMessage message;
        std::string unreadable;
        EXPECT_FALSE(
            BuildRecipientMessage(message, content, list, "Anna", "anna@example.org", unreadable))
            << c.name;
        EXPECT_EQ(unreadable, c.name == std::string("text only, a directory") ? dir : gone)
            << c.name;
    }
}

TEST_F(BuilderFixture, HtmlBodyGetsTheNameEscapedAndTheTextPartKeepsItAsItIs)
{
    content.htmlBody = "<p>Dear [NAME] ([EMAIL])</p>";
    const std::string name = "<a href=\"http://evil.test/\">Bob</a> & Co";
    CMailMessage message;
    std::string unreadable;
    ASSERT_TRUE(BuildRecipientMessage(message, content, list, name, "bob@example.org", unreadable));
    ASSERT_EQ(message.m_rootPart.GetChildCount(), 2);
    EXPECT_EQ(message.m_rootPart.GetChild(0)->GetText(), "Dear " + name);
    EXPECT_EQ(message.m_rootPart.GetChild(1)->GetText(),
              "<p>Dear &lt;a href=&quot;http://evil.test/&quot;&gt;Bob&lt;/a&gt; &amp; Co "
              "(bob@example.org)</p>");
    EXPECT_EQ(message.m_strSubject, "Hello " + name);
}

} // namespace
