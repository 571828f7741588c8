#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/CDkimBodyCanon.h"
#include "mime/CDkimSigner.h"
#include "mime/DkimCanonical.h"

namespace
{

struct Case
{
    const char* what;
    std::string input;
    std::string expected;
};

} // namespace

// RFC 6376 section 3.4.2, one rule per row, and the example of section 3.4.5.
TEST(DkimCanonical, RelaxedHeaderField)
{
    const Case cases[] = {
        {"name lower-cased", "SUBJECT: Hello", "subject:Hello"},
        {"value keeps its case", "From: \"Anna B\" <Anna@Example.ORG>",
         "from:\"Anna B\" <Anna@Example.ORG>"},
        {"white space runs become one blank", "Subject: a  \t b\t\tc", "subject:a b c"},
        {"trailing white space goes", "Subject: hello \t ", "subject:hello"},
        {"white space around the colon goes", "Subject \t:  \t value", "subject:value"},
        {"unfolded", "To: \"A\" <a@x>,\r\n \"B\" <b@y>", "to:\"A\" <a@x>, \"B\" <b@y>"},
        {"folded with a tab", "Content-Type: multipart/mixed;\r\n\tboundary=\"b\"",
         "content-type:multipart/mixed; boundary=\"b\""},
        {"colon inside the value stays", "Date: Tue, 15 Dec 2026 03:37:14  +0100",
         "date:Tue, 15 Dec 2026 03:37:14 +0100"},
        {"empty value", "X-Empty: \t ", "x-empty:"},
        {"RFC 6376 section 3.4.5", "A: X", "a:X"},
        {"RFC 6376 section 3.4.5, folded", "B : Y\t\r\n\tZ  ", "b:Y Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RelaxedHeaderField(c.input), c.expected) << c.what;
}

// RFC 6376 section 3.4.4, one rule per row. Each body is also given a byte at a time, so the
// rules hold across pieces cut anywhere.
TEST(DkimCanonical, RelaxedBody)
{
    const Case cases[] = {
        {"empty body stays empty", "", ""},
        {"only empty lines", "\r\n\r\n\r\n", ""},
        {"line without end gets CR LF", "text", "text\r\n"},
        {"trailing white space goes", "a \t\r\nb\t\r\n", "a\r\nb\r\n"},
        {"white space runs become one blank", "a  \t b\r\n", "a b\r\n"},
        {"leading white space becomes one blank", "  \tx\r\n", " x\r\n"},
        {"empty lines at the end go", "a\r\n\r\n\r\n", "a\r\n"},
        {"lines of white space at the end go", "a\r\n \t\r\n  \r\n", "a\r\n"},
        {"empty lines inside stay", "a\r\n\r\n\r\nb\r\n", "a\r\n\r\n\r\nb\r\n"},
        {"a line of white space inside is empty", "a\r\n \r\nb\r\n", "a\r\n\r\nb\r\n"},
        {"RFC 6376 section 3.4.5", " C \r\nD \t E\r\n\r\n\r\n", " C\r\nD E\r\n"},
        {"lone LF is text", "a\nb\r\n", "a\nb\r\n"},
        {"lone CR is text", "a\rb\r\n", "a\rb\r\n"},
        {"CR at the very end", "a\r", "a\r\r\n"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(CDkimBodyCanon::Canonical(c.input), c.expected) << c.what;
        CDkimBodyCanon canon;
        std::string out;
        for (const char ch : c.input)
            canon.Add(std::string(1, ch), out);
        canon.Finish(out);
        EXPECT_EQ(out, c.expected) << c.what << " (a byte at a time)";
    }
}

TEST(DkimCanonical, SplitsTheHeaderBlockIntoFields)
{
    const std::string block = "From: a@x\r\nTo: \"B\" <b@y>,\r\n \"C\" <c@z>\r\n"
                              "Content-Type: multipart/mixed;\r\n\tboundary=\"q\"\r\nX: 1\r\n";
    const std::vector<std::string_view> expected = {
        "From: a@x", "To: \"B\" <b@y>,\r\n \"C\" <c@z>",
        "Content-Type: multipart/mixed;\r\n\tboundary=\"q\"", "X: 1"};
    EXPECT_EQ(SplitHeaderFields(block), expected);
    EXPECT_EQ(HeaderFieldName("List-Id : x"), "List-Id");
    EXPECT_TRUE(SameFieldName("message-id", "Message-ID"));
    EXPECT_FALSE(SameFieldName("List-Id", "List-Ids"));
}

// The field with every tag but the signature folds between tags; the signature's text then
// fills the lines without passing 78 characters, and in relaxed form it is one line.
TEST(DkimCanonical, SignatureFieldIsFoldedBetweenTags)
{
    const std::string field =
        CDkimSigner::UnsignedField("rsa-sha256", "club.example", "news2026",
                                   {"From", "To", "Subject", "Date", "MIME-Version", "Content-Type",
                                    "List-Unsubscribe", "List-Unsubscribe-Post", "List-Id"},
                                   "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(RelaxedHeaderField(field),
              "dkim-signature:v=1; a=rsa-sha256; c=relaxed/relaxed; d=club.example; s=news2026; "
              "h=From:To:Subject:Date:MIME-Version:Content-Type: List-Unsubscribe:"
              "List-Unsubscribe-Post:List-Id; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=; b=");
    const std::string signature(344, 'S');
    const std::string full = CDkimSigner::WithSignature(field, signature);
    std::size_t start = 0;
    std::string joined;
    for (std::size_t end = full.find("\r\n"); start <= full.size(); end = full.find("\r\n", start))
    {
        const std::string line =
            full.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(line.size(), 78u) << line;
        joined += line;
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    std::string expectedEnd = "b=";
    for (std::size_t i = 0; i < signature.size(); ++i)
        expectedEnd += 'S';
    std::string compact;
    for (const char c : joined.substr(joined.find(" b=") + 1))
        if (c != ' ')
            compact += c;
    EXPECT_EQ(compact, expectedEnd);
}
