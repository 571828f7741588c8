#include <gtest/gtest.h>

#include <string>

#include "platform/WideText.h"

namespace
{

TEST(WideText, ConvertsTheListCharsetToUtf16)
{
    struct Case
    {
        const char* label;
        std::string text;
        std::string charset;
        std::u16string wide;
    };
    const Case cases[] = {
        {"plain ASCII", "Anna", "utf-8", u"Anna"},
        {"UTF-8 two bytes", "Anna Zo\xc3\xab", "UTF-8", u"Anna Zo\u00eb"},
        {"UTF-8 three bytes", "\xe2\x82\xac 5", "utf-8", u"\u20ac 5"},
        {"UTF-8 four bytes", "\xf0\x9f\x98\x80", "utf-8", u"\U0001F600"},
        {"UTF-8 stray continuation", "a\x80z", "utf-8", u"a\ufffdz"},
        {"UTF-8 cut sequence", "Zo\xc3", "utf-8", u"Zo\ufffd"},
        {"UTF-8 broken by ASCII", "\xe2\x82z", "utf-8", u"\ufffdz"},
        {"UTF-8 overlong", "\xc0\xaf", "utf-8", u"\ufffd\ufffd"},
        {"UTF-8 surrogate", "\xed\xa0\x80", "utf-8", u"\ufffd\ufffd\ufffd"},
        {"UTF-8 beyond U+10FFFF", "\xf4\x90\x80\x80", "utf-8", u"\ufffd\ufffd\ufffd\ufffd"},
        {"Latin-1 letter", "Zo\xeb", "iso-8859-1", u"Zo\u00eb"},
        {"Latin-1 as windows-1252", "\x93Hi\x94 \x80", "ISO-8859-1", u"\u201cHi\u201d \u20ac"},
        {"Latin-1 bytes that UTF-8 refuses", "\xff\xfe", "iso-8859-1", u"\u00ff\u00fe"},
        {"windows-1252", "\x96", "windows-1252", u"\u2013"},
        {"no charset", "Zo\xeb", "", u"Zo\u00eb"},
        {"unknown charset", "Zo\xeb", "x-unknown", u"Zo\u00eb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::WideTextFrom(c.text, c.charset), c.wide) << c.label;
}

TEST(WideText, KnowsTheCodePagesOfCommonCharsets)
{
    EXPECT_EQ(platform::CodePageOfCharset("UTF-8"), 65001u);
    EXPECT_EQ(platform::CodePageOfCharset("iso-8859-2"), 28592u);
    EXPECT_EQ(platform::CodePageOfCharset("Windows-1250"), 1250u);
    EXPECT_EQ(platform::CodePageOfCharset("x-unknown"), 0u);
}

TEST(WideText, ReadsUtf16BackAsUtf8)
{
    EXPECT_EQ(platform::Utf8From(u"Anna Zo\u00eb \u20ac \U0001F600"),
              "Anna Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80");
    EXPECT_EQ(platform::Utf8From(std::u16string(1, char16_t(0xD800)) + u"x"), "\xef\xbf\xbdx");
}

} // namespace
