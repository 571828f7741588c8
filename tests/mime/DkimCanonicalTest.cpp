#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/CSha256.h"
#include "platform/CSigningKey.h"

#include "mime/CBase64Codec.h"
#include "mime/CDkimBodyCanon.h"
#include "mime/CDkimSigner.h"
#include "mime/DkimCanonical.h"
#include "support/TestKeys.h"

namespace
{

struct Case
{
    const char* what;
    std::string input;
    std::string expected;
};

// The canonical form of `input` given in the pieces that the cuts (ascending offsets) make.
std::string CanonicalInPieces(const std::string& input, const std::vector<std::size_t>& cuts)
{
    CDkimBodyCanon canon;
    std::string out;
    std::size_t start = 0;
    for (const std::size_t cut : cuts)
    {
        canon.Add(std::string_view(input).substr(start, cut - start), out);
        start = cut;
    }
    canon.Add(std::string_view(input).substr(start), out);
    canon.Finish(out);
    return out;
}

// RFC 6376 section 3.4.4 read as it is written, a line at a time: the model the canonical form
// is checked against.
std::string RelaxedBodyByTheLines(const std::string& body)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = body.find("\r\n"); end != std::string::npos;
         end = body.find("\r\n", start))
    {
        lines.push_back(body.substr(start, end - start));
        start = end + 2;
    }
    if (start < body.size())
        lines.push_back(body.substr(start)); // a last line without its line end
    std::string out;
    std::string held; // empty lines, written once text follows them
    for (const std::string& line : lines)
    {
        std::string reduced;
        bool blank = false;
        for (const char c : line)
        {
            if (c == ' ' || c == '\t')
                blank = true;
            else
            {
                if (blank)
                    reduced += ' ';
                blank = false;
                reduced += c;
            }
        }
        if (reduced.empty())
        {
            held += "\r\n";
            continue;
        }
        out += held + reduced + "\r\n";
        held.clear();
    }
    return out;
}

// A text of `length` bytes drawn from the bytes the canonical form treats apart, and letters.
std::string RandomBody(std::mt19937& random, std::size_t length)
{
    static const std::string kBytes = "ab \t\r\n\r\nxy.Z";
    std::uniform_int_distribution<std::size_t> pick(0, kBytes.size() - 1);
    std::string body;
    for (std::size_t i = 0; i < length; ++i)
        body += kBytes[pick(random)];
    return body;
}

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
        {"single blanks between words stay", "one two three\r\n", "one two three\r\n"},
        {"blank before a line end goes", "one two \r\n", "one two\r\n"},
        {"blank before a lone CR stays", "a \rb\r\n", "a \rb\r\n"},
        {"blank before white space", "a \tb  c\t\r\n", "a b c\r\n"},
        {"CR CR LF", "a\r\r\nb\r\n", "a\r\r\nb\r\n"},
        {"empty lines then a line of white space then text", "a\r\n\r\n \r\n\tb\r\n",
         "a\r\n\r\n\r\n b\r\n"},
        {"base64 lines", "QUJD\r\nREVG\r\nR0g=\r\n", "QUJD\r\nREVG\r\nR0g=\r\n"},
        {"text, trailing white space and empty lines after it", "x y\t \r\n \r\n\r\n \t",
         "x y\r\n"},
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

// The body is taken in runs of text, so every row is also cut into two and into three pieces
// at every pair of offsets: a CR and its LF, a blank and the text after it, white space and
// empty lines at the end each fall on either side of a cut somewhere.
TEST(DkimCanonical, RelaxedBodyInPiecesCutAnywhere)
{
    const Case cases[] = {
        {"words and single blanks", "ab cd e f\r\n", "ab cd e f\r\n"},
        {"runs of white space", "a  b\t\tc \t d\r\n", "a b c d\r\n"},
        {"trailing white space", "ab \t\r\ncd  \r\n", "ab\r\ncd\r\n"},
        {"empty lines inside and at the end", "a\r\n\r\n\r\nb\r\n\r\n \r\n", "a\r\n\r\n\r\nb\r\n"},
        {"lone CR and LF", "a\rb\nc \r d\r", "a\rb\nc \r d\r\r\n"},
        {"leading white space", " \t a b\r\n\t\r\n c", " a b\r\n\r\n c\r\n"},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(CDkimBodyCanon::Canonical(c.input), c.expected) << c.what;
        for (std::size_t i = 0; i <= c.input.size(); ++i)
            for (std::size_t j = i; j <= c.input.size(); ++j)
                EXPECT_EQ(CanonicalInPieces(c.input, {i, j}), c.expected)
                    << c.what << " (cut at " << i << " and " << j << ")";
    }
}

// The canonical form agrees with the rule read a line at a time for bodies of every mix of
// text, blanks, tabs, line ends and lone CRs and LFs, whole and cut into pieces anywhere: text is
// taken eight bytes at a time, so white space falls at every offset of a word somewhere, and a
// run of text crosses line ends.
TEST(DkimCanonical, RelaxedBodyAgreesWithTheRuleLineByLine)
{
    std::mt19937 random(20270105);
    std::uniform_int_distribution<std::size_t> length(0, 300);
    for (int i = 0; i < 3000; ++i)
    {
        const std::string body = RandomBody(random, length(random));
        const std::string expected = RelaxedBodyByTheLines(body);
        ASSERT_EQ(CDkimBodyCanon::Canonical(body), expected) << testing::PrintToString(body);
        std::uniform_int_distribution<std::size_t> cut(0, body.size());
        std::size_t first = cut(random);
        std::size_t second = cut(random);
        if (first > second)
            std::swap(first, second);
        ASSERT_EQ(CanonicalInPieces(body, {first, second}), expected)
            << testing::PrintToString(body) << " cut at " << first << " and " << second;
    }
    // Long runs of text with the line ends of a base64 body, and prose.
    const std::string base64 = std::string(76, 'Q') + "\r\n" + std::string(76, 'w') + "\r\n=\r\n";
    EXPECT_EQ(CDkimBodyCanon::Canonical(base64), base64);
    const std::string prose = "The quick brown fox\r\njumps over  the lazy dog \r\n\r\n";
    EXPECT_EQ(CDkimBodyCanon::Canonical(prose),
              "The quick brown fox\r\njumps over the lazy dog\r\n");
}

// The relaxed header form agrees with the rule applied a character at a time.
TEST(DkimCanonical, RelaxedHeaderFieldAgreesWithTheRule)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<std::size_t> length(0, 60);
    for (int i = 0; i < 3000; ++i)
    {
        const std::string value = RandomBody(random, length(random));
        const std::string field = "X-Name:" + value;
        std::string expected = "x-name:";
        bool blank = false;
        for (const char c : value)
        {
            if (c == '\r' || c == '\n')
                continue;
            if (c == ' ' || c == '\t')
            {
                blank = true;
                continue;
            }
            if (blank && expected.size() > 7)
                expected += ' ';
            blank = false;
            expected += c;
        }
        ASSERT_EQ(RelaxedHeaderField(field), expected) << testing::PrintToString(field);
    }
}

// The body hash covers the body as the server keeps it: the signer undoes the dot-stuffing of
// RFC 5321 section 4.5.2 at the start of every line, however the wire text is cut. bh= is
// checked against the hash of the expected canonical body (the second column), and the whole field
// (RSA signatures are deterministic) against the one made from the body in one piece.
TEST(DkimCanonical, SignerHashesTheUnstuffedBodyCutAnywhere)
{
    const std::string dir = testsupport::TestKeyDir();
    if (dir.empty())
        GTEST_SKIP() << "no test keys (SEND_TEST_KEY_DIR)";
    platform::CSigningKey key;
    std::string reason;
    ASSERT_TRUE(key.Load(dir + "rsa2048.pem", reason)) << reason;
    const std::string header = "From: a@club.example\r\nSubject: s\r\n";
    const Case cases[] = {
        {"a stuffed line", "..a\r\nb\r\n", ".a\r\nb\r\n"},
        {"stuffed lines inside", "a\r\n..\r\n...b\r\n", "a\r\n.\r\n..b\r\n"},
        {"a dot inside a line stays", "a.b\r\n.\r\nc", "a.b\r\n\r\nc\r\n"},
        {"a stuffed line after a bare LF", "a\n..b\r\n", "a\n.b\r\n"},
        {"white space after a stuffed dot", "x\r\n. \t\r\n", "x\r\n"},
    };
    for (const Case& c : cases)
    {
        std::string digest;
        ASSERT_TRUE(platform::CSha256::Digest(c.expected, digest));
        CBase64Codec codec;
        codec.Encode(reinterpret_cast<const unsigned char*>(digest.data()),
                     static_cast<std::uint32_t>(digest.size()));
        const std::string bodyHash =
            " bh=" + std::string(codec.GetEncoded(), codec.GetEncodedLength()) + ";";

        CDkimSigner whole(key, "club.example", "s1");
        whole.AddWirePiece(c.input);
        std::string expectedField;
        ASSERT_TRUE(whole.Sign(header, expectedField, reason)) << reason;
        EXPECT_NE(expectedField.find(bodyHash), std::string::npos) << c.what;
        for (std::size_t i = 0; i <= c.input.size(); ++i)
            for (std::size_t j = i; j <= c.input.size(); ++j)
            {
                CDkimSigner signer(key, "club.example", "s1");
                signer.AddWirePiece(c.input.substr(0, i));
                signer.AddWirePiece(c.input.substr(i, j - i));
                signer.AddWirePiece(c.input.substr(j));
                std::string field;
                ASSERT_TRUE(signer.Sign(header, field, reason)) << reason;
                EXPECT_EQ(field, expectedField)
                    << c.what << " (cut at " << i << " and " << j << ")";
            }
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
