/*
 * Checks the text that CMailMessage::BuildHeader returns: field order, line ends, quoting,
 * encoding and folding. A test makes a message from fixed services, fills it by hand or through
 * shapes::Build, and compares the header with literal text, which works because the clock and the
 * message ID are fixed. LineStarting cuts out one physical line, Lines splits the block for length
 * checks and Field returns a whole folded field. Several tests change the same message and build
 * the header again.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>

#include "mime/CMailMessage.h"
#include "support/TestPaths.h"

#include "MessageShapes.h"

namespace
{

// Returns the fixed services with another UTC bias in the clock. The bias counts minutes from
// local time to UTC, so zones east of Greenwich are negative: -60 is written +0100.
MessageServices AtBias(int bias)
{
    MessageServices services = shapes::FixedServices();
    // The original clock is copied and captured by value: a lambda that called services.now would,
    // once assigned to it, call itself.
    auto now = services.now;
    services.now = [now, bias]
    {
        platform::LocalTime t = now();
        t.biasMinutes = bias;
        return t;
    };
    return services;
}

// Returns the first physical line with the prefix, without CR LF, or an empty string if there is
// none. Continuation lines are cut off. In "A: 1\r\nTo: x\r\n" the prefix "To: " gives pos 4, so
// the text starts at 6 and has 11 - 4 - 2 = 5 characters.
std::string LineStarting(const std::string& header, const std::string& prefix)
{
    const std::size_t pos = header.find("\r\n" + prefix);
    if (pos == std::string::npos)
        return header.rfind(prefix, 0) == 0 ? header.substr(0, header.find("\r\n")) : "";
    return header.substr(pos + 2, header.find("\r\n", pos + 2) - pos - 2);
}

} // namespace

// A single part gets no MIME-Version line. Comparing the whole block also fixes the field order
// and the CR LF after the last line, with no blank line behind it.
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
                               "Message-ID: <id1@example.org>\r\n"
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
                          "Message-ID: <id1@example.org>\r\n"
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
    // The bias changes the zone text and leaves the hour alone. The sign flips and the minutes are
    // split: -330 is 5 * 60 + 30 and gives +0530, 210 is 3 * 60 + 30 and gives -0330. Zero takes
    // the plus sign.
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
    // A null locale argument asks for the current setting without changing it. The answer is
    // copied into a string because a later setlocale call may overwrite the buffer it points to.
    const std::string before = std::setlocale(LC_TIME, nullptr);
    CMailMessage m(shapes::FixedServices());
    EXPECT_NE(m.BuildHeader().find("Date: Tue, 15 Dec 2026"), std::string::npos);
    EXPECT_EQ(before, std::setlocale(LC_TIME, nullptr));
}

// To and From quote a plain name even when it is empty, while Cc writes a nameless address bare
// and a simple name unquoted. A name with a byte outside ASCII becomes an encoded word, so 0xF6
// turns into =F6.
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
    EXPECT_EQ(LineStarting(header, "To: "), "To: \"\" <a@x>,=?iso-8859-1?q?J=F6rg?= <b@x>");
    EXPECT_EQ(LineStarting(header, "Cc: "), "Cc: c@x,Carl C <d@x>");
    EXPECT_EQ(header.find("hidden"), std::string::npos);

    CMailMessage noCc(shapes::FixedServices());
    EXPECT_EQ(noCc.BuildHeader().find("Cc:"), std::string::npos);
    // LineStarting gives "" for a missing line, so this result shows that an empty To list still
    // writes its line, while an empty Cc list writes none.
    EXPECT_EQ(LineStarting(noCc.BuildHeader(), "To: "), "To: ");
}

// Addresses take their wire form in the header block: A-label domains, UTF-8 local parts in NFC
// (RFC 6532), while names in any script stay encoded words beside them.
TEST(HeaderBlock, InternationalAddresses)
{
    CMailMessage m(shapes::FixedServices());
    m.m_rootPart.m_strCharset = "utf-8";
    // The literals are split because a hex escape takes in every hex digit after it: unbroken, the
    // c of "ckerei" would join \xA4.
    m.m_from = CMailAddress("B\xC3\xA4"
                            "ckerei",
                            "info@m\xC3\xBCller-b\xC3\xA4"
                            "ckerei.de");
    // In this domain the u is followed by a combining diaeresis (CC 88). It is composed to C3 BC
    // before the conversion, so the result is the same xn--mller-kva as for the precomposed
    // spelling.
    m.AddRecipient(CMailAddress("J\xC3\xBCrgen", "j\xC3\xBCrgen@mu\xCC\x88ller.de"),
                   CMailMessage::To);
    m.AddRecipient(CMailAddress("", "zo\xC3\xAB@example.org"), CMailMessage::Cc);
    // The domain is lowered before it is converted, but the local part keeps its case, so Info
    // stays as written.
    m.m_replyTo = CMailAddress("", "Info@M\xC3\x9CLLER.de");
    const std::string header = m.BuildHeader();
    EXPECT_EQ(LineStarting(header, "From: "),
              "From: =?utf-8?q?B=C3=A4ckerei?= <info@xn--mller-bckerei-hfb76a.de>");
    EXPECT_EQ(LineStarting(header, "To: "),
              "To: =?utf-8?q?J=C3=BCrgen?= <j\xC3\xBCrgen@xn--mller-kva.de>");
    EXPECT_EQ(LineStarting(header, "Cc: "), "Cc: zo\xC3\xAB@example.org");
    EXPECT_EQ(LineStarting(header, "Reply-To: "), "Reply-To: Info@xn--mller-kva.de");
}

TEST(HeaderBlock, SubjectIsEncodedInTheRootCharset)
{
    CMailMessage m(shapes::FixedServices());
    m.m_strSubject = "Plain ASCII?";
    EXPECT_EQ(LineStarting(m.BuildHeader(), "Subject: "), "Subject: Plain ASCII?");
    // Both charsets below give the same encoded bytes; just the label changes. The question mark
    // passes through in a plain subject but becomes =3F in an encoded word, where it is a
    // separator.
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
    // A MIME root without children gets a Content-Type without a boundary. Its quoted-printable
    // flag still writes a line, ahead of MIME-Version.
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
    // A Reply-To with neither name nor address is left out, unlike an empty From, which is still
    // written.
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
    // Each CR and each LF is replaced by one blank, so CR LF leaves two. In an encoded word the
    // blank is then written as an underscore, which turns "N\n\xe4" into N_=E4.
    CMailMessage m(shapes::FixedServices());
    m.m_from = CMailAddress("Evil\r\nBcc: victim@x", "f@x");
    m.AddRecipient(CMailAddress("N\n\xe4", "t@x"), CMailMessage::To);
    m.m_strSubject = "Hi\r\nX-Injected: yes";
    const std::string header = m.BuildHeader();
    EXPECT_EQ(LineStarting(header, "From: "), "From: \"Evil  Bcc: victim@x\" <f@x>");
    EXPECT_EQ(LineStarting(header, "To: "), "To: =?iso-8859-1?q?N_=E4?= <t@x>");
    EXPECT_EQ(LineStarting(header, "Subject: "), "Subject: Hi  X-Injected: yes");
    EXPECT_EQ(header.find("\nX-Injected"), std::string::npos);
    EXPECT_EQ(header.find("\nBcc"), std::string::npos);
}

namespace
{

// Every line of the header block, without line ends.
std::vector<std::string> Lines(const std::string& header)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = header.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(header.substr(start, end - start));
    return lines;
}

// The field that starts with `prefix`, continuation lines included, CR LF kept.
std::string Field(const std::string& header, const std::string& prefix)
{
    const std::size_t start = header.rfind(prefix, 0) == 0 ? 0 : header.find("\r\n" + prefix) + 2;
    std::size_t end = header.find("\r\n", start);
    // A CR LF followed by a blank or tab continues the field. The size test comes first because
    // nothing follows the CR LF that ends the block.
    while (end + 2 < header.size() && (header[end + 2] == ' ' || header[end + 2] == '\t'))
        end = header.find("\r\n", end + 2);
    return header.substr(start, end - start);
}

} // namespace

TEST(HeaderBlock, DisplayNamesAreQuotedWithEscapes)
{
    const struct
    {
        // The to form is expected in To and From, the cc form in Cc and Reply-To. They differ for
        // names made of plain atoms, which the second pair leaves unquoted. A final backslash is
        // doubled, or it would escape the closing quote.
        std::string name, to, cc;
    } cases[] = {
        {"Reader", "\"Reader\" <r@x>", "Reader <r@x>"},
        {"Bob\" <boss@corp.test>, \"Alice", "\"Bob\\\" <boss@corp.test>, \\\"Alice\" <r@x>",
         "\"Bob\\\" <boss@corp.test>, \\\"Alice\" <r@x>"},
        {"Back\\", "\"Back\\\\\" <r@x>", "\"Back\\\\\" <r@x>"},
        {"a\\\"b", "\"a\\\\\\\"b\" <r@x>", "\"a\\\\\\\"b\" <r@x>"},
        {"Smith, John", "\"Smith, John\" <r@x>", "\"Smith, John\" <r@x>"},
        {"O'Brien-Smith", "\"O'Brien-Smith\" <r@x>", "O'Brien-Smith <r@x>"},
        // Readers decode what looks like an encoded word even inside quotes: it is encoded.
        {"=?utf-8?q?x?=", "=?iso-8859-1?q?=3D=3Futf-8=3Fq=3Fx=3F=3D?= <r@x>",
         "=?iso-8859-1?q?=3D=3Futf-8=3Fq=3Fx=3F=3D?= <r@x>"},
        {" padded ", "\" padded \" <r@x>", "\" padded \" <r@x>"},
        // An encoded word never inside quotes, and with no quote or comma left in it.
        {"J\xf6rg \"Boss\", <x>", "=?iso-8859-1?q?J=F6rg_=22Boss=22=2C_=3Cx=3E?= <r@x>",
         "=?iso-8859-1?q?J=F6rg_=22Boss=22=2C_=3Cx=3E?= <r@x>"},
    };
    for (const auto& c : cases)
    {
        CMailMessage m(shapes::FixedServices());
        m.AddRecipient(CMailAddress(c.name, "r@x"), CMailMessage::To);
        m.AddRecipient(CMailAddress(c.name, "r@x"), CMailMessage::Cc);
        m.m_from = CMailAddress(c.name, "r@x");
        m.m_replyTo = CMailAddress(c.name, "r@x");
        const std::string header = m.BuildHeader();
        EXPECT_EQ(LineStarting(header, "To: "), "To: " + c.to) << c.name;
        EXPECT_EQ(LineStarting(header, "From: "), "From: " + c.to) << c.name;
        EXPECT_EQ(LineStarting(header, "Cc: "), "Cc: " + c.cc) << c.name;
        EXPECT_EQ(LineStarting(header, "Reply-To: "), "Reply-To: " + c.cc) << c.name;
    }
}

TEST(HeaderBlock, LongValuesAreFoldedAndEncodedWordsStayShort)
{
    // Every seventh character is a blank, the others run from 0xE0 to 0xF3. Labelled as UTF-8
    // these are lead bytes without continuation bytes, so that case tests the limits on malformed
    // text.
    std::string accented;
    for (int i = 0; accented.size() < 300; ++i)
        accented += i % 7 == 6 ? ' ' : static_cast<char>(0xE0 + i % 20);
    std::string words;
    for (int i = 0; words.size() < 2000; ++i)
        words += "word" + std::to_string(i) + " ";
    const std::string longAddress = std::string(200, 'l') + "@example.org";

    const struct
    {
        const char* name;
        std::string recipient, subject, extra;
        std::string charset;
    } cases[] = {
        {"accented name and subject", accented, accented, "", "iso-8859-1"},
        {"accented, UTF-8", accented, accented, "", "utf-8"},
        {"ASCII words", words, words, "X-Long: " + words, "iso-8859-1"},
        {"one ASCII word of 1000", std::string(1000, 'N'), std::string(1000, 'S'), "",
         "iso-8859-1"},
        {"spaces everywhere", std::string(300, ' ') + "x", "x" + std::string(300, ' ') + "y", "",
         "iso-8859-1"},
    };
    for (const auto& c : cases)
    {
        CMailMessage m(shapes::FixedServices());
        m.m_rootPart.m_strCharset = c.charset;
        m.m_from = CMailAddress(c.recipient, "list@example.org");
        m.AddRecipient(CMailAddress(c.recipient, "a@example.org"), CMailMessage::To);
        m.AddRecipient(CMailAddress(c.recipient, longAddress), CMailMessage::To);
        m.AddRecipient(CMailAddress(c.recipient, "c@example.org"), CMailMessage::Cc);
        m.m_strSubject = c.subject;
        if (!c.extra.empty())
            m.AddHeaderLine(c.extra);
        const std::string header = m.BuildHeader();
        for (const std::string& line : Lines(header))
        {
            const bool holdsAddress = line.find(longAddress) != std::string::npos;
            // The long address has 212 characters and cannot be folded. Its line may hold four
            // more, for the folding blank, the angle brackets and the comma. Other lines stay
            // within 78, or within 76 with an encoded word, the limit of RFC 2047.
            EXPECT_LE(line.size(), holdsAddress ? longAddress.size() + 4 : 78u)
                << c.name << ": " << line;
            if (line.find("=?") != std::string::npos && !holdsAddress)
            {
                EXPECT_LE(line.size(), 76u) << c.name << ": " << line;
            }
            // A long run of blanks must not be folded into a line that holds nothing but white
            // space.
            EXPECT_FALSE(line.find_first_not_of(" \t") == std::string::npos) << c.name;
        }
        // Unfolding (RFC 5322 section 2.2.3) gives back the line as it would be unfolded.
        std::string subject = Field(header, "Subject: ");
        // Removing just the CR LF keeps the blank after it, because a fold goes in front of white
        // space that the text already has. The plain words must then come back exactly.
        for (std::size_t at; (at = subject.find("\r\n")) != std::string::npos;)
            subject.erase(at, 2);
        if (c.subject == words)
        {
            EXPECT_EQ(subject, "Subject: " + words) << c.name;
        }
    }
}

TEST(HeaderBlock, ShortLinesStayAsTheyWere)
{
    // A 300-character accented name once made one line of 1,837 bytes; a name that fits is
    // still written on one line, and two recipients still without a blank after the comma.
    CMailMessage m(shapes::FixedServices());
    m.AddRecipient(CMailAddress("Anna", "a@x"), CMailMessage::To);
    m.AddRecipient(CMailAddress("Bert", "b@x"), CMailMessage::To);
    // The field name, colon and blank take 9 characters, so 9 + 69 = 78 is exactly the limit and
    // does not fold yet.
    m.m_strSubject = std::string(69, 's');
    m.AddHeaderLine("X-Short: " + std::string(69, 'x'));
    const std::string header = m.BuildHeader();
    EXPECT_EQ(Field(header, "To: "), "To: \"Anna\" <a@x>,\"Bert\" <b@x>");
    EXPECT_EQ(Field(header, "Subject: "), "Subject: " + std::string(69, 's'));
    EXPECT_EQ(Field(header, "X-Short: "), "X-Short: " + std::string(69, 'x'));

    // Up to the comma after the third address the line has 74 characters. The quoted "Dora" would
    // add 6 and make 80, so the fold falls before it, with a blank put in front.
    m.AddRecipient(CMailAddress("Carl Carlsson", "carl.carlsson@example.org"), CMailMessage::To);
    m.AddRecipient(CMailAddress("Dora", "dora@example.org"), CMailMessage::To);
    EXPECT_EQ(Field(m.BuildHeader(), "To: "),
              "To: \"Anna\" <a@x>,\"Bert\" <b@x>,\"Carl Carlsson\" <carl.carlsson@example.org>,\r\n"
              " \"Dora\" <dora@example.org>");
}

// The list headers come after Reply-To and before the extra lines, as ordinary header lines:
// the URIs in angle brackets joined by ", " and folded between them, the one-click line only
// when asked for, the list's name as the List-Id phrase quoted or encoded like a display name.
TEST(HeaderBlock, ListHeaders)
{
    const std::string web =
        "https://club.example/unsub?e=reader%40example.net&t=" + std::string(64, 'f');
    const std::string mail = "mailto:leave@club.example?subject=unsubscribe%20reader%40example.net";
    // An empty listId writes no List-Id and empty uris write no List-Unsubscribe, even with post
    // set. A List-Id without a name keeps its angle brackets, where Cc would write the address
    // bare.
    const struct
    {
        const char* name;
        std::vector<std::string> uris;
        bool post;
        CMailAddress listId;
        std::string charset;
        std::string expected; // the lines between Reply-To and the extra line
    } cases[] = {
        {"nothing", {}, false, {}, "iso-8859-1", ""},
        {"https and mailto, one click",
         {web, mail},
         true,
         {},
         "iso-8859-1",
         "List-Unsubscribe: <" + web + ">,\r\n <" + mail +
             ">\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"},
        {"short URIs share a line",
         {"http://a.example/u", "mailto:l@a.example"},
         false,
         {},
         "iso-8859-1",
         "List-Unsubscribe: <http://a.example/u>, <mailto:l@a.example>\r\n"},
        {"mailto only",
         {"mailto:l@a.example"},
         false,
         {},
         "iso-8859-1",
         "List-Unsubscribe: <mailto:l@a.example>\r\n"},
        {"one click needs a URI", {}, true, {}, "iso-8859-1", ""},
        {"List-Id of atoms",
         {},
         false,
         CMailAddress("Club News", "7.lists.example"),
         "iso-8859-1",
         "List-Id: Club News <7.lists.example>\r\n"},
        {"List-Id quoted",
         {},
         false,
         CMailAddress("Club \"News\", 2026", "7.lists.example"),
         "iso-8859-1",
         "List-Id: \"Club \\\"News\\\", 2026\" <7.lists.example>\r\n"},
        {"List-Id encoded",
         {},
         false,
         CMailAddress("Caf\xc3\xa9 Club", "7.lists.example"),
         "utf-8",
         "List-Id: =?utf-8?q?Caf=C3=A9_Club?= <7.lists.example>\r\n"},
        {"List-Id without a name",
         {},
         false,
         CMailAddress("", "7.lists.example"),
         "iso-8859-1",
         "List-Id: <7.lists.example>\r\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMailMessage m(shapes::FixedServices());
        m.m_rootPart.m_strCharset = c.charset;
        m.m_replyTo = CMailAddress("", "desk@x");
        // Added before the list values are set, this line still comes out after them: BuildHeader
        // decides the order, not the calls.
        m.AddHeaderLine("X-Last: 1");
        m.m_listUnsubscribe = c.uris;
        m.m_bListUnsubscribePost = c.post;
        m.m_listId = c.listId;
        const std::string header = m.BuildHeader();
        const std::string before = "Reply-To: desk@x\r\n";
        const std::size_t start = header.find(before);
        const std::size_t end = header.find("X-Last: 1\r\n");
        ASSERT_NE(start, std::string::npos);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(header.substr(start + before.size(), end - start - before.size()), c.expected);
        // A URI is not folded inside, so the https line gets 64 more. It needs 18 for the field
        // name, 116 for the URI and 3 for brackets and comma: 137 of the allowed 142.
        for (const std::string& line : Lines(header))
            EXPECT_LE(line.size(), 78u + (line.find("https://") != std::string::npos ? 64u : 0u))
                << line;
    }
}

// RFC 2387 section 3.1: a related root names the type of its root part, its first child; no
// multipart root carries a charset.
TEST(HeaderBlock, RelatedRootNamesTheTypeOfItsRootPart)
{
    const std::string dir = testsupport::MakeTempDir("related-root");
    const std::string gif = dir + "a.gif";
    std::ofstream(gif, std::ios::binary) << "GIF89a";
    CMailMessage m(shapes::FixedServices());
    shapes::Content c;
    c.text = "Hi";
    c.html = "<p><img src=\"cid:a\"></p>";
    c.inlines = {{gif, "image/gif", "a"}};
    shapes::Build(m, c);
    // Text and HTML together form the alternative part, the first child of the root. The line ends
    // in a semicolon because LineStarting leaves out the continuation line.
    EXPECT_EQ(LineStarting(m.BuildHeader(), "Content-Type: "),
              "Content-Type: multipart/related; type=\"multipart/alternative\";");
}
