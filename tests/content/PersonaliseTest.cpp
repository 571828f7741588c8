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

// The link goes in after the name and the address, into the places the template holds, and
// is never searched again; in HTML it is escaped as the name and the address are.
TEST(Personalise, UnsubscribeLinkGoesInLast)
{
    const std::string link = "https://x.example/u?l=news&e=a%40x.org&t=0f";
    const struct
    {
        bool html;
        const char* text;
        const char* name;
        std::string link;
        std::string expected;
    } cases[] = {
        {false, "Leave: [UNSUBSCRIBE]", "Anna", link, "Leave: " + link},
        {false, "[UNSUBSCRIBE]\n[NAME] [EMAIL] [UNSUBSCRIBE]", "Anna", link,
         link + "\nAnna a@x.org " + link},
        {true, "<a href=\"[UNSUBSCRIBE]\">[UNSUBSCRIBE]</a>", "Anna", link,
         "<a href=\"https://x.example/u?l=news&amp;e=a%40x.org&amp;t=0f\">"
         "https://x.example/u?l=news&amp;e=a%40x.org&amp;t=0f</a>"},
        {true, "<a href='[UNSUBSCRIBE]'>x</a>", "Anna", "https://x.example/o'<b>",
         "<a href='https://x.example/o&#39;&lt;b&gt;'>x</a>"},
        // A name is data: its "[UNSUBSCRIBE]" stays text, whole or made up with the template.
        {false, "Dear [NAME]: [UNSUBSCRIBE]", "[UNSUBSCRIBE]", link, "Dear [UNSUBSCRIBE]: " + link},
        {false, "[NAME]SCRIBE]", "[UNSUB", link, "[UNSUBSCRIBE]"},
        {true, "<p>[NAME]</p>", "<b>[UNSUBSCRIBE]</b>", link,
         "<p>&lt;b&gt;[UNSUBSCRIBE]&lt;/b&gt;</p>"},
        // The link's own text is not personalised.
        {false, "[UNSUBSCRIBE]", "Anna", "https://x.example/[NAME]/[EMAIL]",
         "https://x.example/[NAME]/[EMAIL]"},
        // The name still goes in before the address.
        {false, "[NAME] [UNSUBSCRIBE]", "Ann [EMAIL]", link, "Ann a@x.org " + link},
        {false, "[unsubscribe] [ UNSUBSCRIBE ] [UNSUBSCRIBE", "Anna", link,
         "[unsubscribe] [ UNSUBSCRIBE ] [UNSUBSCRIBE"},
        {false, "[[UNSUBSCRIBE]]", "Anna", "u", "[u]"},
        // Without a link the text is Personalise's, placeholder and all.
        {false, "Dear [NAME]: [UNSUBSCRIBE]", "Anna", "", "Dear Anna: [UNSUBSCRIBE]"},
        {true, "<a href=\"[UNSUBSCRIBE]\">[NAME]</a>", "A&B", "",
         "<a href=\"[UNSUBSCRIBE]\">A&amp;B</a>"},
        {false, "", "Anna", link, ""},
    };
    for (const auto& c : cases)
    {
        const std::string result = c.html
                                       ? PersonaliseHtmlWithLink(c.text, "a@x.org", c.name, c.link)
                                       : PersonaliseWithLink(c.text, "a@x.org", c.name, c.link);
        EXPECT_EQ(result, c.expected) << c.text << " / " << c.name;
    }
}

} // namespace
