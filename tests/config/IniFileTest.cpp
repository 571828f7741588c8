#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/CIniFile.h"

namespace
{

CIniFile FromText(const std::string& text)
{
    CIniFile ini;
    ini.SetText(text);
    return ini;
}

struct ReadCase
{
    const char* text;
    const char* section;
    const char* key;
    size_t buffer;
    const char* expected;
};

TEST(IniFile, ReadsValuesAsTheProfileFunctionsDo)
{
    const ReadCase cases[] = {
        {"[A]\r\nk=v\r\n", "A", "k", 260, "v"},
        {"[a]\nK=v\n", "A", "k", 260, "v"},                             // names match in any case
        {" [ A ] \n  k  =  two words  \n", "A", "k", 260, "two words"}, // blanks trimmed
        {"[A]\nk=\"quoted \"\n", "A", "k", 260, "quoted "},             // quote pair removed
        {"[A]\nk=\"half\n", "A", "k", 260, "\"half"},
        {"[A]\n;k=comment\nk=real\n", "A", "k", 260, "real"},
        {"[A]\nk=first\nk=second\n", "A", "k", 260, "first"},
        {"[A]\nk=1\n[A]\nk=2\n", "A", "k", 260, "1"},
        {"[A]\nx=1\n[A]\nk=2\n", "A", "k", 260, "dflt"}, // only the first section counts
        {"[B]\nk=v\n", "A", "k", 260, "dflt"},
        {"[A]\nk=abcdef\n", "A", "k", 4, "abc"}, // cut to the buffer less one
        {"[A]\nk=\n", "A", "k", 260, ""},
        {"[A]\nk=a;b\n", "A", "k", 260, "a;b"}, // no comments after values
        {"k=v\n[A]\n", "A", "k", 260, "dflt"},
        {"[A]\nk=v", "A", "k", 260, "v"},
        {"\xEF\xBB\xBF[A]\nk=v\n", "A", "k", 260, "v"}, // an editor's byte-order mark
        {"\xEF\xBB\xBF\xEF\xBB\xBF[A]\nk=v\n", "A", "k", 260, "dflt"}, // one mark only
        {"[A]\n\xEF\xBB\xBFk=v\n", "A", "k", 260, "dflt"},             // only at the start
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(FromText(c.text).GetString(c.section, c.key, "dflt", c.buffer), c.expected)
            << c.text;
}

TEST(IniFile, ReadsIntegersAsSignAndLeadingDigits)
{
    const std::pair<const char*, int> cases[] = {
        {"[A]\nn=42\n", 42},
        {"[A]\nn=-7\n", -7},
        {"[A]\nn=+8\n", 8},
        {"[A]\nn=25abc\n", 25},
        {"[A]\nn=abc\n", 0},
        {"[A]\nn=\n", 0},
        {"[A]\nn=99999999999\n", 2147483647},
        {"[A]\nn=\"12\"\n", 12},
        {"[A]\n", 99},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(FromText(text).GetInt("A", "n", 99), expected) << text;
}

TEST(IniFile, ListsTheKeyNamesOfTheFirstSectionOfAName)
{
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"[B]\r\n k = 1\r\n;c=2\r\nno equals\r\n\r\nK=3\r\n", {"k", "K"}},
        {"x=0\n[b]\nm=\n[C]\nn=1\n", {"m"}},  // names match in any case
        {"[B]\nm=1\n[C]\n[b]\nn=2\n", {"m"}}, // only the first section counts
        {"[C]\nn=1\n", {}},
        {"[B]\n", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(FromText(text).GetKeyNames("B"), expected) << text;
}

struct WriteCase
{
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

TEST(IniFile, WritesOnlyTheKeyConcernedAndKeepsLineEnds)
{
    const WriteCase cases[] = {
        // replaced in place, neighbours and comments untouched
        {"; note\r\n[A]\r\nk = old \r\nz=1\r\n", "a", "K", "new",
         "; note\r\n[A]\r\nk =new\r\nz=1\r\n"},
        // added after the section's last line, before the blank line
        {"[A]\nx=1\n\n[B]\ny=2\n", "A", "k", "v", "[A]\nx=1\nk=v\n\n[B]\ny=2\n"},
        // last line without line end gets one
        {"[A]\r\nx=1", "A", "k", "v", "[A]\r\nx=1\r\nk=v\r\n"},
        // missing section at the end
        {"[A]\nx=1", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
        // new file: CR LF
        {"", "B", "k", "v", "[B]\r\nk=v\r\n"},
        // a value never makes new lines
        {"[A]\r\n", "A", "k", "a\r\n[X]", "[A]\r\nk=a  [X]\r\n"},
        // a byte-order mark stays where it was, in front of the first line
        {"\xEF\xBB\xBF[A]\r\nk=old\r\n", "A", "k", "new", "\xEF\xBB\xBF[A]\r\nk=new\r\n"},
        {"\xEF\xBB\xBFk=v\r\n", "A", "k", "w", "\xEF\xBB\xBFk=v\r\n[A]\r\nk=w\r\n"},
    };
    for (const WriteCase& c : cases)
    {
        CIniFile ini = FromText(c.before);
        ini.SetString(c.section, c.key, c.value);
        EXPECT_EQ(ini.GetText(), c.after) << c.before;
    }
}

} // namespace
