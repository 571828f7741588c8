#include <gtest/gtest.h>

#include <clocale>

#include "mime/CMailMessage.h"

#include "MessageShapes.h"

namespace
{

MessageServices AtBias(int bias)
{
    MessageServices services = shapes::FixedServices();
    auto now = services.now;
    services.now = [now, bias]
    {
        platform::LocalTime t = now();
        t.biasMinutes = bias;
        return t;
    };
    return services;
}

std::string LineStarting(const std::string& header, const std::string& prefix)
{
    const std::size_t pos = header.find("\r\n" + prefix);
    if (pos == std::string::npos)
        return header.rfind(prefix, 0) == 0 ? header.substr(0, header.find("\r\n")) : "";
    return header.substr(pos + 2, header.find("\r\n", pos + 2) - pos - 2);
}

} // namespace

TEST(HeaderBlock, SinglePartMessageOfDelivery)
{
    CMailMessage m(shapes::FixedServices());
    shapes::Content c;
    c.text = "Hi";
    shapes::Build(m, c);
    EXPECT_EQ(m.BuildHeader(), "From: \"List Sender\" <list@example.org>\r\n"
                               "To: \"Reader\" <reader@example.net>\r\n"
                               "Subject: Hello\r\n"
                               "Date: Tue, 15 Dec 2026 03:37:14 +0100\r\n"
                               "X-Mailer: Quorvex Parlendo\r\n"
                               "Content-Type: text/plain;\r\n"
                               "\tcharset=\"iso-8859-1\"\r\n"
                               "Content-Transfer-Encoding: quoted-printable\r\n");
}

TEST(HeaderBlock, MimeAlternativeRoot)
{
    CMailMessage m(shapes::FixedServices());
    shapes::Content c;
    c.text = "Hi";
    c.html = "<p>Hi</p>";
    shapes::Build(m, c);
    const std::string header = m.BuildHeader();
    EXPECT_NE(header.find("X-Mailer: Quorvex Parlendo\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: multipart/alternative;\r\n"
                          "\tboundary=\"" +
                          m.m_rootPart.m_strBoundary + "\"\r\n"),
              std::string::npos)
        << header;
    EXPECT_EQ(header.find("Content-Transfer-Encoding"), std::string::npos);
}

TEST(HeaderBlock, ZoneText)
{
    const struct
    {
        int bias;
        const char* zone;
    } cases[] = {{-60, "+0100"}, {300, "-0500"},  {-330, "+0530"}, {210, "-0330"},
                 {0, "+0000"},   {-120, "+0200"}, {720, "-1200"}};
    for (const auto& c : cases)
    {
        CMailMessage m(AtBias(c.bias));
        EXPECT_EQ(LineStarting(m.BuildHeader(), "Date: "),
                  std::string("Date: Tue, 15 Dec 2026 03:37:14 ") + c.zone);
    }
}

TEST(HeaderBlock, EnglishNamesWithoutTouchingTheLocale)
{
    const std::string before = std::setlocale(LC_TIME, nullptr);
    CMailMessage m(shapes::FixedServices());
    EXPECT_NE(m.BuildHeader().find("Date: Tue, 15 Dec 2026"), std::string::npos);
    EXPECT_EQ(before, std::setlocale(LC_TIME, nullptr));
}

TEST(HeaderBlock, AddressListsAndNames)
{
    CMailMessage m(shapes::FixedServices());
    m.AddRecipient(CMailAddress("", "a@x"), CMailMessage::To);
    m.AddRecipient(CMailAddress("J\xf6rg", "b@x"), CMailMessage::To);
    m.AddRecipient(CMailAddress("", "c@x"), CMailMessage::Cc);
    m.AddRecipient(CMailAddress("Carl C", "d@x"), CMailMessage::Cc);
    m.AddRecipient(CMailAddress("Hidden", "hidden@x"), CMailMessage::Bcc);
    const std::string header = m.BuildHeader();
    EXPECT_EQ(LineStarting(header, "From: "), "From: \"\" <>");
    EXPECT_EQ(LineStarting(header, "To: "), "To: \"\" <a@x>,\"=?iso-8859-1?q?J=F6rg?=\" <b@x>");
    EXPECT_EQ(LineStarting(header, "Cc: "), "Cc: c@x,Carl C <d@x>");
    EXPECT_EQ(header.find("hidden"), std::string::npos);

    CMailMessage noCc(shapes::FixedServices());
    EXPECT_EQ(noCc.BuildHeader().find("Cc:"), std::string::npos);
    EXPECT_EQ(LineStarting(noCc.BuildHeader(), "To: "), "To: ");
}

TEST(HeaderBlock, SubjectIsEncodedInTheRootCharset)
{
    CMailMessage m(shapes::FixedServices());
    m.m_strSubject = "Plain ASCII?";
    EXPECT_EQ(LineStarting(m.BuildHeader(), "Subject: "), "Subject: Plain ASCII?");
    m.m_strSubject = "Gr\xfc\xdf"
                     "e?";
    EXPECT_EQ(LineStarting(m.BuildHeader(), "Subject: "), "Subject: =?iso-8859-1?q?Gr=FC=DFe=3F?=");
    m.m_rootPart.m_strCharset = "windows-1252";
    EXPECT_EQ(LineStarting(m.BuildHeader(), "Subject: "),
              "Subject: =?windows-1252?q?Gr=FC=DFe=3F?=");
    EXPECT_EQ(m.EncodeHeaderText("\xe9"), "=?windows-1252?q?=E9?=");
}

TEST(HeaderBlock, ContentLinesByMode)
{
    CMailMessage empty(shapes::FixedServices());
    empty.SetMime(true);
    empty.m_rootPart.m_bQuotedPrintable = true;
    const std::string header = empty.BuildHeader();
    EXPECT_NE(header.find("Content-Transfer-Encoding: quoted-printable\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed\r\n"),
              std::string::npos)
        << header;
}

TEST(HeaderBlock, ReplyToAndExtraLinesComeLast)
{
    CMailMessage m(shapes::FixedServices());
    m.m_replyTo = CMailAddress("", "");
    EXPECT_EQ(m.BuildHeader().find("Reply-To"), std::string::npos);
    m.m_replyTo = CMailAddress("Desk", "desk@x");
    m.AddHeaderLine("X-One: 1");
    m.AddHeaderLine("X-Two: 2");
    const std::string header = m.BuildHeader();
    const std::string tail = "Reply-To: Desk <desk@x>\r\nX-One: 1\r\nX-Two: 2\r\n";
    ASSERT_GE(header.size(), tail.size());
    EXPECT_EQ(header.substr(header.size() - tail.size()), tail);
}

TEST(HeaderBlock, LineBreaksInValuesCannotAddHeaderLines)
{
    CMailMessage m(shapes::FixedServices());
    m.m_from = CMailAddress("Evil\r\nBcc: victim@x", "f@x");
    m.AddRecipient(CMailAddress("N\n\xe4", "t@x"), CMailMessage::To);
    m.m_strSubject = "Hi\r\nX-Injected: yes";
    const std::string header = m.BuildHeader();
    EXPECT_EQ(LineStarting(header, "From: "), "From: \"Evil  Bcc: victim@x\" <f@x>");
    EXPECT_EQ(LineStarting(header, "To: "), "To: \"=?iso-8859-1?q?N_=E4?=\" <t@x>");
    EXPECT_EQ(LineStarting(header, "Subject: "), "Subject: Hi  X-Injected: yes");
    EXPECT_EQ(header.find("\nX-Injected"), std::string::npos);
    EXPECT_EQ(header.find("\nBcc"), std::string::npos);
}
