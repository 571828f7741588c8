/*
 * Opens a CListCharset for a list's charset and converts UTF-8 text to it. Open comes first and
 * decides whether the charset can be used at all; Convert then either gives the converted bytes or
 * fails with an error that names the source, the line and the character or byte at fault.
 */
#include <gtest/gtest.h>

#include "parlendo/CListCharset.h"

namespace
{

TEST(ListCharsetTest, TextsArriveInTheListsCharsetOrAreRefusedByName)
{
    struct Case
    {
        std::string charset;
        std::string utf8;
        std::string converted; // empty: refused
        // Part of the error text. Whether it is empty decides what the loop expects: success and
        // the converted bytes, or a refusal with these words.
        std::string said;
    };
    const std::vector<Case> cases = {
        {"utf-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC",
         ""},
        {"iso-8859-1",
         "Gr\xC3\xBC\xC3\x9F"
         "e [NAME]",
         "Gr\xFC\xDF"
         "e [NAME]",
         ""},
        {"windows-1252", "10 \xE2\x82\xAC", "10 \x80", ""},
        {"iso-8859-1", "one\n10 \xE2\x82\xAC", "",
         "news.html, line 2: the character U+20AC (\xE2\x82\xAC) has no place in the list's "
         "charset iso-8859-1"},
        {"iso-8859-1", "\xE6\x97\xA5", "", "line 1: the character U+65E5"},
        // Not UTF-8 at all, whatever the list's charset.
        {"utf-8", "ok\ncaf\xE9 au lait", "",
         "news.html, line 2, column 4: the byte 0xE9 is not UTF-8"},
        {"iso-8859-1", "\xC0\xAF", "", "line 1, column 1: the byte 0xC0 is not UTF-8"},
        {"utf-8", "\xED\xA0\x80", "", "the byte 0xED is not UTF-8"}, // a surrogate
        {"utf-8", std::string("a\0b", 3), "", "a NUL byte"},
    };
    for (const Case& c : cases)
    {
        CListCharset charset;
        std::string error;
        ASSERT_TRUE(charset.Open(c.charset, error)) << error;
        std::string converted;
        EXPECT_EQ(charset.Convert(c.utf8, "news.html", converted, error), c.said.empty()) << c.utf8;
        if (c.said.empty())
            EXPECT_EQ(converted, c.converted);
        else
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
}

TEST(ListCharsetTest, OnlyCharsetsTheMessageFileCanCarryAreTaken)
{
    for (const std::string name :
         {"utf-8", "UTF8", "iso-8859-1", "ISO-8859-15", "windows-1251", "koi8-r", "us-ascii"})
    {
        CListCharset charset;
        std::string error;
        EXPECT_TRUE(charset.Open(name, error)) << name << ": " << error;
    }
    // Multibyte and stateful charsets would have lines cut and trimmed inside characters.
    for (const std::string name :
         {"shift_jis", "euc-jp", "big5", "iso-2022-jp", "utf-16", "utf-7", "no-such-charset"})
    {
        CListCharset charset;
        std::string error;
        EXPECT_FALSE(charset.Open(name, error)) << name;
        // The name is repeated as it was given, in the form CHARSET=name.
        EXPECT_NE(error.find("CHARSET=" + name), std::string::npos) << error;
    }
}

} // namespace
