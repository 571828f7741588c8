#include <gtest/gtest.h>

#include <string>

#include "mime/ContentEncoders.h"

namespace
{

std::string Letters(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

} // namespace

TEST(QuotedPrintable, EscapesExactlyTheUnsafeBytes)
{
    struct Case
    {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"a=b", "a=3Db"},
        {"\xe4", "=E4"},
        {"\x7f", "=7F"},
        {"\x0c", "=0C"},
        {std::string("\0", 1), "=00"},
        {"\xff\x80", "=FF=80"},
        {"tab\there", "tab\there"},
        {"end blank \r\nend tab\t\r\n", "end blank \r\nend tab\t\r\n"},
        {"lone\nlf\rcr", "lone\nlf\rcr"},
        {"!\"#$%&'()*+,-./09:;<>?@AZ[\\]^_`az{|}~", "!\"#$%&'()*+,-./09:;<>?@AZ[\\]^_`az{|}~"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeQuotedPrintable(c.in), c.out) << c.in;
}

TEST(QuotedPrintable, BreaksLongLinesSoftly)
{
    const std::string hundred = Letters(100);
    std::string blank = hundred;
    blank[50] = ' ';
    // Position 76 begins an escape; nothing earlier is a blank or ends an escape.
    const std::string escapeAt76 = Letters(76) + "\xe4" + Letters(10);
    // Position 75 begins an escape, which ends at 77, exactly where the line is examined.
    const std::string escapeAt75 = Letters(75) + "\xe4" + Letters(10);
    // 77 characters followed by a line end: no break; one more and the line is broken.
    const std::string fits = Letters(77) + "\r\n" + Letters(3);
    const std::string over = Letters(78) + "\r\n";
    // A blank at position 77 is the latest break: 78 characters before the soft break.
    const std::string blankAt77 = Letters(77) + " " + Letters(5);

    struct Case
    {
        std::string in, out;
    };
    const Case cases[] = {
        {hundred, hundred.substr(0, 77) + "=\r\n" + hundred.substr(77)},
        {blank, blank.substr(0, 51) + "=\r\n" + blank.substr(51)},
        {escapeAt76, Letters(76) + "=\r\n=E4" + Letters(10)},
        {escapeAt75, Letters(75) + "=E4=\r\n" + Letters(10)},
        {fits, fits},
        {over, Letters(77) + "=\r\nz\r\n"},
        {blankAt77, Letters(77) + " =\r\n" + Letters(5)},
        {Letters(78), Letters(78)},
        {Letters(79), Letters(77) + "=\r\n" + Letters(79).substr(77)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeQuotedPrintable(c.in), c.out) << c.in;
}

TEST(QuotedPrintable, LongTextKeepsEveryLineWithinSeventyEightAndNeverSplitsAnEscape)
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += (i % 7 == 0) ? "\xe9" : (i % 31 == 0 ? "=" : "x");
    const std::string out = EncodeQuotedPrintable(text);
    std::size_t start = 0;
    std::string joined;
    while (start < out.size())
    {
        std::size_t end = out.find("\r\n", start);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(start, end - start);
        if (end < out.size())
        {
            ASSERT_EQ(line.back(), '=');
            line.pop_back();
        }
        EXPECT_LE(line.size(), 78u);
        // Every "=" in a line starts a complete escape.
        for (std::size_t p = line.find('='); p != std::string::npos; p = line.find('=', p + 1))
            EXPECT_LE(p + 3, line.size()) << line;
        joined += line;
        start = end + 2;
    }
    std::string escaped;
    for (const char c : text)
        escaped += c == 'x' ? "x" : (c == '=' ? "=3D" : "=E9");
    EXPECT_EQ(joined, escaped);
}

TEST(HeaderWord, EncodesOnlyTextWithHighBytesAsOneWord)
{
    struct Case
    {
        std::string in, charset, out;
    };
    const Case cases[] = {
        {"Plain subject? yes_=", "iso-8859-1", "Plain subject? yes_="},
        {"", "iso-8859-1", ""},
        {"J\xf6rg M\xfcller", "iso-8859-1", "=?iso-8859-1?q?J=F6rg_M=FCller?="},
        {"Gr\xfc\xdf"
         "e? a_b=c",
         "iso-8859-1", "=?iso-8859-1?q?Gr=FC=DFe=3F_a=5Fb=3Dc?="},
        {"\xc3\xa9t\xc3\xa9", "utf-8", "=?utf-8?q?=C3=A9t=C3=A9?="},
        {"\xe4\ttab", "iso-8859-1", "=?iso-8859-1?q?=E4\ttab?="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeHeaderWord(c.in, c.charset), c.out) << c.in;
}
