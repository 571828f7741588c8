#include <gtest/gtest.h>

#include <fstream>

#include "app/MessageBuilder.h"
#include "mime/MessageWalk.h"
#include "support/TestKeys.h"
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

namespace
{

// The header field that starts with `name`, unfolded; empty when there is none.
std::string HeaderField(const std::string& header, const std::string& name)
{
    const std::size_t start = header.rfind(name, 0) == 0 ? 0 : header.find("\r\n" + name);
    if (start == std::string::npos)
        return {};
    const std::size_t from = start == 0 ? 0 : start + 2;
    std::size_t end = header.find("\r\n", from);
    while (end != std::string::npos && end + 2 < header.size() &&
           (header[end + 2] == ' ' || header[end + 2] == '\t'))
        end = header.find("\r\n", end + 2);
    std::string field = header.substr(from, end - from);
    for (std::size_t at; (at = field.find("\r\n")) != std::string::npos;)
        field.erase(at, 2);
    return field;
}

} // namespace

// Each member's List-Unsubscribe carries that member's address, percent-encoded, and token (an
// HMAC-SHA256 of the address under the list's key, computed here by Python's hmac module); the
// one-click line goes only with an https URL; List-Id carries the list's name and identifier.
TEST_F(BuilderFixture, ListHeadersArePersonalisedPerMember)
{
    const std::string key = "club-secret-0123456789abcdefghijklmnop";
    const std::string web = "https://club.example/unsub?e=[EMAIL]&t=[TOKEN]";
    const std::string mail = "mailto:leave@club.example?subject=unsubscribe%20[EMAIL]";
    const struct
    {
        const char* address;
        std::string url, mailto;
        std::string unsubscribe; // expected List-Unsubscribe field, unfolded
        bool post;
    } cases[] = {
        {"anna@example.org", web, mail,
         "List-Unsubscribe: <https://club.example/unsub?e=anna%40example.org&t="
         "b0b96be7a416135d7cbc4da3107c4c370b73850db64c373bbeec780758d3a117>, "
         "<mailto:leave@club.example?subject=unsubscribe%20anna%40example.org>",
         true},
        {"b.o+b@example.net", web, "",
         "List-Unsubscribe: <https://club.example/unsub?e=b.o%2Bb%40example.net&t="
         "6e777e9f8ba69fbf902ee9476315481ccd5e9f7214139528088c8a2250f14660>",
         true},
        {"j\xfcrgen@example.de", "HTTPS://club.example/u/[TOKEN]", "",
         "List-Unsubscribe: <HTTPS://club.example/u/"
         "870a2a9ec957168481805f882285a2b761ae45c4d113a86bb78db245be7a22da>",
         true},
        {"anna@example.org", "http://club.example/u?e=[EMAIL]", mail,
         "List-Unsubscribe: <http://club.example/u?e=anna%40example.org>, "
         "<mailto:leave@club.example?subject=unsubscribe%20anna%40example.org>",
         false},
        {"j\xfcrgen@example.de", "", mail,
         "List-Unsubscribe: "
         "<mailto:leave@club.example?subject=unsubscribe%20j%FCrgen%40example.de>",
         false},
        {"anna@example.org", "", "", "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.unsubscribe);
        list.m_strName = "Club News";
        list.m_strUnsubscribeUrl = c.url;
        list.m_strUnsubscribeMailto = c.mailto;
        list.m_strUnsubscribeKey = key;
        list.m_strListIdentifier = c.url.empty() ? "" : "news.lists.example";
        CMailMessage message;
        std::string unreadable;
        ASSERT_TRUE(BuildRecipientMessage(message, content, list, "Member", c.address, unreadable));
        const std::string header = message.BuildHeader();
        EXPECT_EQ(HeaderField(header, "List-Unsubscribe: "), c.unsubscribe);
        EXPECT_EQ(HeaderField(header, "List-Unsubscribe-Post: "),
                  c.post ? "List-Unsubscribe-Post: List-Unsubscribe=One-Click" : "");
        EXPECT_EQ(HeaderField(header, "List-Id: "),
                  c.url.empty() ? "" : "List-Id: Club News <news.lists.example>");
    }
}

// Without the keys the header block is the one it has always been.
TEST_F(BuilderFixture, WithoutListKeysNoListHeaders)
{
    CMailMessage message;
    std::string unreadable;
    list.m_strName = "Club News";
    list.m_strListId = "7";
    ASSERT_TRUE(
        BuildRecipientMessage(message, content, list, "Anna", "anna@example.org", unreadable));
    EXPECT_EQ(message.BuildHeader().find("List-"), std::string::npos);
}

// "[UNSUBSCRIBE]" in the bodies (not the subject) is the list's web target filled as in
// List-Unsubscribe. A test copy's targets and link carry the test address and its own token, so
// that trying them cannot unsubscribe the member; its texts keep the member's name and address.
// Without a web target the placeholder stays as written.
TEST_F(BuilderFixture, UnsubscribeLinkOfTheBodiesIsTheListHeadersWebTarget)
{
    const std::string web = "https://lists.example/u?list=[LIST]&e=[EMAIL]&t=[TOKEN]";
    const std::string mail = "mailto:leave@club.example?subject=[LIST]%20[EMAIL]";
    const std::string annaLink = "https://lists.example/u?list=Club%20News&e=anna%40example.org&t="
                                 "b0b96be7a416135d7cbc4da3107c4c370b73850db64c373bbeec780758d3a117";
    const std::string testerLink =
        "https://lists.example/u?list=Club%20News&e=tester%40example.net&t="
        "7330dd11e7dcbfc09654fd5640b1c497e2de1d7cadcf1ecc085b9c068d2696a6";
    const struct
    {
        const char* name;
        std::string url;
        bool test;
        std::string link;       // what "[UNSUBSCRIBE]" of the text becomes
        std::string htmlLink;   // ... and of the HTML
        std::string to;         // the recipient
        std::string mailLeaver; // the address in the mailto: target
    } cases[] = {
        {"member", web, false, annaLink,
         "https://lists.example/u?list=Club%20News&amp;e=anna%40example.org&amp;t="
         "b0b96be7a416135d7cbc4da3107c4c370b73850db64c373bbeec780758d3a117",
         "anna@example.org", "anna%40example.org"},
        {"test copy", web, true, testerLink,
         "https://lists.example/u?list=Club%20News&amp;e=tester%40example.net&amp;t="
         "7330dd11e7dcbfc09654fd5640b1c497e2de1d7cadcf1ecc085b9c068d2696a6",
         "tester@example.net", "tester%40example.net"},
        {"mailto only", "", false, "[UNSUBSCRIBE]", "[UNSUBSCRIBE]", "anna@example.org",
         "anna%40example.org"},
        {"test copy, mailto only", "", true, "[UNSUBSCRIBE]", "[UNSUBSCRIBE]", "tester@example.net",
         "tester%40example.net"},
    };
    list.m_strListId = "Club News";
    list.m_strUnsubscribeMailto = mail;
    list.m_strUnsubscribeKey = "club-secret-0123456789abcdefghijklmnop";
    content.subject = "[NAME]: [UNSUBSCRIBE]";
    content.textBody = "Dear [NAME] ([EMAIL]), leave: [UNSUBSCRIBE]";
    content.htmlBody = "<p>[NAME] ([EMAIL]) <a href=\"[UNSUBSCRIBE]\">[UNSUBSCRIBE]</a></p>";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        list.m_strUnsubscribeUrl = c.url;
        CMailMessage message;
        std::string unreadable;
        ASSERT_TRUE(c.test ? BuildTestMessage(message, content, list, "Anna", "anna@example.org",
                                              "tester@example.net", unreadable)
                           : BuildRecipientMessage(message, content, list, "Anna",
                                                   "anna@example.org", unreadable));
        ASSERT_EQ(message.m_rootPart.GetChildCount(), 2);
        EXPECT_EQ(message.m_rootPart.GetChild(0)->GetText(),
                  "Dear Anna (anna@example.org), leave: " + c.link);
        EXPECT_EQ(message.m_rootPart.GetChild(1)->GetText(),
                  "<p>Anna (anna@example.org) <a href=\"" + c.htmlLink + "\">" + c.htmlLink +
                      "</a></p>");
        EXPECT_EQ(message.m_strSubject, "Anna: [UNSUBSCRIBE]");
        const std::string header = message.BuildHeader();
        const std::string mailTarget =
            "<mailto:leave@club.example?subject=Club%20News%20" + c.mailLeaver + ">";
        EXPECT_EQ(HeaderField(header, "List-Unsubscribe: "),
                  "List-Unsubscribe: " + (c.url.empty() ? "" : "<" + c.link + ">, ") + mailTarget);
        EXPECT_NE(header.find("\r\nTo: \"Anna\" <" + c.to + ">\r\n"), std::string::npos) << header;
    }
}

// Every member's message has an id of its own under the list's domain (as A-labels for an
// internationalised one), the test send's as well.
TEST_F(BuilderFixture, EveryMessageHasItsOwnMessageIdUnderTheListsDomain)
{
    list.m_strEmail = "news@b\xC3\xA4"
                      "ckerei.de";
    list.m_strCharset = "utf-8";
    std::vector<std::string> ids;
    for (const std::string member : {"anna@example.org", "bert@example.org"})
    {
        CMailMessage message;
        std::string unreadable;
        ASSERT_TRUE(BuildRecipientMessage(message, content, list, "M", member, unreadable));
        ids.push_back(message.m_strMessageId);
    }
    CMailMessage test;
    std::string unreadable;
    ASSERT_TRUE(BuildTestMessage(test, content, list, "M", "anna@example.org", "me@example.net",
                                 unreadable));
    ids.push_back(test.m_strMessageId);
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        const std::string& id = ids[i];
        EXPECT_EQ(id.substr(id.find('@')), "@xn--bckerei-5wa.de") << id;
        EXPECT_EQ(id.find("anna"), std::string::npos) << id;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(id, ids[j]);
    }
}

// The inline image of an HTML message: shown inline, its id in angle brackets as the HTML's
// "cid:" names it without them, and the related container naming its root part's type.
TEST_F(BuilderFixture, InlinePartsAreShownInlineUnderTheirBracketedId)
{
    content.htmlBody = "<p><img src=\"cid:logo1\"></p>";
    content.inlineParts = {{File("logo.gif"), "logo1", "image/gif"}};
    CMailMessage message;
    std::string unreadable;
    ASSERT_TRUE(
        BuildRecipientMessage(message, content, list, "Anna", "anna@example.org", unreadable));
    std::string wire;
    ASSERT_TRUE(RenderMessage(message, wire));
    EXPECT_NE(wire.find("Content-Type: multipart/related; type=\"multipart/alternative\";\r\n"),
              std::string::npos);
    EXPECT_NE(wire.find("Content-Type: image/gif; name=\"logo.gif\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n"
                        "Content-Disposition: inline; filename=\"logo.gif\"\r\n"
                        "Content-ID: <logo1>\r\n\r\n"),
              std::string::npos)
        << wire;
}

// A list with a DKIM key gets the signature first in the header block, and the message renders
// the same bytes again while the clock moves on: the signed Date is fixed.
TEST_F(BuilderFixture, SignedMessageRendersTheSameBytesAsSigned)
{
    const std::string keys = testsupport::TestKeyDir();
    if (keys.empty())
        GTEST_SKIP() << "no test keys (SEND_TEST_KEY_DIR)";
    std::string reason;
    auto key = std::make_shared<platform::CSigningKey>();
    ASSERT_TRUE(key->Load(keys + "rsa2048.pem", reason)) << reason;
    list.m_pDkimKey = key;
    list.m_strDkimDomain = "example.org";
    list.m_strDkimSelector = "s1";
    content.attachmentPaths = {File("a.txt")};

    int seconds = 0;
    MessageServices services = MessageServices::Platform();
    services.now = [&seconds]
    {
        platform::LocalTime t;
        t.year = 2026;
        t.month = 12;
        t.day = 15;
        t.second = seconds++ % 60;
        return t;
    };
    CMailMessage message(services);
    std::string unreadable;
    ASSERT_TRUE(
        BuildRecipientMessage(message, content, list, "Anna", "anna@example.net", unreadable));
    std::string first;
    std::string second;
    ASSERT_TRUE(RenderMessage(message, first));
    ASSERT_TRUE(RenderMessage(message, second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(
        first.rfind("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=s1;\r\n"
                    " h=From:To:Subject:Date:Message-ID:MIME-Version:Content-Type;",
                    0),
        0u)
        << first.substr(0, 300);
}
