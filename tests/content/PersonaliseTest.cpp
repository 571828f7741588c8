#include <gtest/gtest.h>

#include "content/Personalise.h"

namespace
{

struct Case
{
    const char* text;
    const char* address;
    const char* name;
    const char* expected;
};

TEST(Personalise, ReplacesNameThenEmail)
{
    const Case cases[] = {
        {"Dear [NAME],", "a@x.org", "Anna", "Dear Anna,"},
        {"[NAME][NAME] [NAME]", "a@x.org", "B", "BB B"},
        {"[name] [ NAME ] [Email]", "a@x.org", "Anna", "[name] [ NAME ] [Email]"},
        {"Dear [NAME],", "a@x.org", "a@x.org", "Dear a@x.org,"},
        {"Dear [NAME],", "a@x.org", "", "Dear ,"},
        {"[NAME]", "b@x.org", "Ann [EMAIL]", "Ann b@x.org"},
        {"[EMAIL]", "[NAME]@x.org", "Anna", "[NAME]@x.org"},
        {"[[NAME]]", "a@x.org", "Anna", "[Anna]"},
        {"[NA[NAME]ME]", "a@x.org", "NAME", "[NANAMEME]"}, // inserted text is not searched
        {"<p>[NAME] &</p>", "a@x.org", "<b>", "<p><b> &</p>"},
        {"plain", "a@x.org", "Anna", "plain"},
        {"", "a@x.org", "Anna", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Personalise(c.text, c.address, c.name), c.expected) << c.text;
}

TEST(Personalise, HtmlGetsEscapedValues)
{
    const Case cases[] = {
        {"<p>Dear [NAME],</p>", "a@x.org", "<a href=\"http://evil.test/\">click</a>",
         "<p>Dear &lt;a href=&quot;http://evil.test/&quot;&gt;click&lt;/a&gt;,</p>"},
        {"<a title='[NAME]'>[EMAIL]</a>", "o'b&c@x.org", "O'Brien & Sons",
         "<a title='O&#39;Brien &amp; Sons'>o&#39;b&amp;c@x.org</a>"},
        {"[NAME]", "b@x.org", "Ann [EMAIL]", "Ann b@x.org"}, // still name first, then address
        {"<b>[NAME]</b>", "a@x.org", "Zo\xc3\xab", "<b>Zo\xc3\xab</b>"}, // other bytes as they are
        {"<p>&amp; [NAME]</p>", "a@x.org", "", "<p>&amp; </p>"}, // the template is not touched
    };
    for (const Case& c : cases)
        EXPECT_EQ(PersonaliseHtml(c.text, c.address, c.name), c.expected) << c.text;
}

} // namespace
