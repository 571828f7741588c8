#include <gtest/gtest.h>

#include "mime/CMailMessage.h"
#include "mime/MessageId.h"
#include "mime/MimeParameters.h"

#include "MessageShapes.h"

namespace
{

// "Übersicht "2026" report.pdf" in UTF-8 and in Latin-1.
const std::string kReportUtf8 = "\xC3\x9C"
                                "bersicht \"2026\" report.pdf";
const std::string kReportLatin1 = "\xDC"
                                  "bersicht \"2026\" report.pdf";

TEST(MimeParameters, FileNamesAreQuotedOrEncodedByRfc2231)
{
    const struct
    {
        std::string name;
        std::string charset;
        HeaderPieces pieces;
    } cases[] = {
        {"notes.txt", "iso-8859-1", {" filename=\"notes.txt\""}},
        // Blanks, quotes and backslashes: a quoted-string (RFC 2045 section 5.1).
        {"annual report \"draft\" a\\b.pdf",
         "utf-8",
         {" filename=\"annual report \\\"draft\\\" a\\\\b.pdf\""}},
        {"", "utf-8", {" filename=\"\""}},
        // The same name in either charset of the list goes out as the same UTF-8.
        {kReportUtf8,
         "utf-8",
         {" filename*=utf-8''%C3%9Cbersicht%20%222026%22%20report.pdf",
          " filename=\"Ubersicht \\\"2026\\\" report.pdf\""}},
        {kReportLatin1,
         "ISO-8859-1",
         {" filename*=utf-8''%C3%9Cbersicht%20%222026%22%20report.pdf",
          " filename=\"Ubersicht \\\"2026\\\" report.pdf\""}},
        // windows-1252 bytes of a Windows name: the dash and the euro sign.
        {"a\x96\x80.txt",
         "windows-1252",
         {" filename*=utf-8''a%E2%80%93%E2%82%AC.txt", " filename=\"a-_.txt\""}},
        // Control characters and the tspecials are percent-encoded; letters of other scripts
        // and a character beyond U+FFFF become one "_" each in the fallback.
        {"x\ty;*'%=\xCE\xB1\xF0\x9F\x98\x80",
         "utf-8",
         {" filename*=utf-8''x%09y%3B%2A%27%25%3D%CE%B1%F0%9F%98%80", " filename=\"x_y;*'%=__\""}},
        // A malformed UTF-8 name goes out well-formed.
        {"bad\xFF.txt", "utf-8", {" filename*=utf-8''bad%EF%BF%BD.txt", " filename=\"bad_.txt\""}},
        // A charset only the system could convert keeps the bytes under its own name.
        {"\xB9ifra.txt",
         "iso-8859-2",
         {" filename*=iso-8859-2''%B9ifra.txt", " filename=\"_ifra.txt\""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNameParameters("filename", c.name, c.charset), c.pieces) << c.name;
}

TEST(MimeParameters, LongEncodedNamesAreCutIntoContinuationsOfWholeCharacters)
{
    std::string name;
    std::string expected = "utf-8''";
    for (int i = 0; i < 40; ++i)
    {
        name += "\xC3\xA9"; // é
        expected += "%C3%A9";
    }
    name += ".pdf";
    expected += ".pdf";
    const HeaderPieces pieces = FileNameParameters("filename", name, "utf-8");
    ASSERT_GE(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].rfind(" filename*0*=utf-8''%C3%A9", 0), 0u) << pieces[0];
    EXPECT_EQ(pieces[1].rfind(" filename*1*=%C3%A9", 0), 0u) << pieces[1];
    std::string joined;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    {
        // Each on a line of its own with the ";" after it, and no character cut in two.
        EXPECT_LE(pieces[i].size() + 1, kFoldLineLength) << pieces[i];
        std::string value = pieces[i].substr(pieces[i].find('=') + 1);
        joined += value;
        if (i == 0)
            value.erase(0, std::string("utf-8''").size());
        for (std::size_t at; (at = value.find("%C3%A9")) != std::string::npos;)
            value.erase(at, 6);
        EXPECT_TRUE(value.empty() || value == ".pdf") << pieces[i];
    }
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(pieces.back(), " filename=\"" + std::string(40, 'e') + ".pdf\"");

    const std::string field = ParameterField("Content-Disposition", "attachment", pieces);
    std::size_t start = 0;
    for (std::size_t end; (end = field.find("\r\n", start)) != std::string::npos; start = end + 2)
        EXPECT_LE(end - start, kFoldLineLength);
}

TEST(MimeParameters, FieldsFoldInFrontOfAParameterThatDoesNotFit)
{
    EXPECT_EQ(ParameterField("Content-Type", "image/gif", {" name=\"a.gif\""}),
              "Content-Type: image/gif; name=\"a.gif\"");
    EXPECT_EQ(ParameterField("Content-Disposition", "inline", {}), "Content-Disposition: inline");
    EXPECT_EQ(ParameterField("Content-Type", "application/pdf",
                             FileNameParameters("name", kReportUtf8, "utf-8")),
              "Content-Type: application/pdf;\r\n"
              " name*=utf-8''%C3%9Cbersicht%20%222026%22%20report.pdf;\r\n"
              " name=\"Ubersicht \\\"2026\\\" report.pdf\"");
}

TEST(MessageId, DomainOfTheSenderOrTheFallback)
{
    const struct
    {
        std::string from;
        std::string domain;
    } cases[] = {
        {"list@example.org", "example.org"},
        {"List@Sub.Example.ORG", "Sub.Example.ORG"},
        {"info@m\xC3\xBCller-b\xC3\xA4"
         "ckerei.de",
         "xn--mller-bckerei-hfb76a.de"},
        {"\"a@b\"@example.net", "example.net"},
        {"", kFallbackMessageIdDomain},
        {"no-domain", kFallbackMessageIdDomain},
        {"x@", kFallbackMessageIdDomain},
        {"x@[192.0.2.1]", kFallbackMessageIdDomain},
        {"x@example..org", kFallbackMessageIdDomain},
        {"x@example.org.", kFallbackMessageIdDomain},
        {"x@exa mple.org", kFallbackMessageIdDomain},
        {"x@m\xFCller.de", kFallbackMessageIdDomain}, // Latin-1, not UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageIdDomain(c.from), c.domain) << c.from;
    EXPECT_TRUE(IsDotAtomText(kFallbackMessageIdDomain));
}

TEST(MessageId, EveryMessageGetsAFreshIdUnderTheSendersDomain)
{
    CMailMessage first;
    first.m_from = CMailAddress("List", "news@example.org");
    EXPECT_EQ(first.BuildHeader().find("Message-ID"), std::string::npos);
    first.NewMessageId();
    CMailMessage second;
    second.m_from = first.m_from;
    second.NewMessageId();
    EXPECT_NE(first.m_strMessageId, second.m_strMessageId);
    for (const CMailMessage* m : {&first, &second})
    {
        // A UUID from the platform: nothing of the host or the member.
        const std::string& id = m->m_strMessageId;
        ASSERT_EQ(id.size(), 36 + std::string("@example.org").size()) << id;
        EXPECT_TRUE(IsDotAtomText(id.substr(0, 36))) << id;
        EXPECT_NE(m->BuildHeader().find("\r\nMessage-ID: <" + id + ">\r\n"), std::string::npos);
    }
}

} // namespace
