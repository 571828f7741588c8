/*
 * Writes HTML pages into message files, parses them back and has a Python script compare what the
 * source and the read page show. The pages from Cases are made to be hard to break into lines. For
 * each one the test checks the length of the lines written, saves source and result side by side
 * in a temporary folder and adds the page to a list. One run of the script then goes through that
 * list, so its output covers all pages at once.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "content/MessageContent.h"
#include "content/MessageFileText.h"
#include "support/TestPaths.h"

namespace
{

std::string Repeat(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

struct HtmlCase
{
    std::string name;
    std::string html;
    std::string charset = "utf-8"; // of the bytes, for the peer to decode them
};

// Pages whose lines the writer must break or protect, one concern each.
std::vector<HtmlCase> Cases()
{
    // 28 characters 200 times make 5600 on a single line with many blanks to break at. The URL
    // below is the opposite: over 700 characters without one blank, so a break has to be found
    // around it.
    const std::string words = Repeat("Lorem ipsum dolor sit amet, ", 200);
    const std::string url = "https://example.com/" + std::string(700, 'u') + "?a=1&amp;b=2";
    return {
        {"long_text_line", "<html><body><p>" + words + "</p></body></html>"},
        {"tags_without_blanks",
         "<table><tr>" + Repeat("<td class=\"c\"><b>x</b><i>y</i></td>", 200) + "</tr></table>"},
        {"long_urls_in_attributes",
         "<p>" + Repeat("<a href=\"" + url + "\" title=\"t\">link</a>", 6) + "</p>"},
        {"pre_block", "<pre>\n    indented\n\tx = 1;   \n    \n" + Repeat("code(); ", 600) + "\n" +
                          std::string(3000, 'w') + "\n  <b>bold</b>  \n</pre><p>after</p>"},
        {"textarea", "<textarea>\n  two blanks\nend  \n</textarea>"},
        {"script_and_style", "<style>" + Repeat(".c{color:red;margin:0 auto} ", 150) +
                                 "a[title=\"x; y\"]{font:12px 'A B'}</style>\n<script>\n"
                                 "  var a = \"x\";\n    if (a) { f(); }\n</script><p>z</p>"},
        {"utf8_text", "<p>" + Repeat("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 400) + "</p><p>" +
                          Repeat("Gr\xC3\xBC\xC3\x9F"
                                 "e aus K\xC3\xB6ln ",
                                 300) +
                          "</p>"},
        {"latin1_text",
         "<p>" +
             Repeat("Gr\xFC\xDF"
                    "e aus K\xF6ln ",
                    300) +
             "</p><p>" + Repeat("\xE9", 2000) + "</p>",
         "iso-8859-1"},
        {"marker_lines", "<p>\n<<<__VESK__FILE__PART__>>>\n  <<<__VESK__HTML__PART__>>>  \n</p>"
                         "<pre>\n<<<__VESK__CID__PART__>>>\n</pre><a title=\"\n"
                         "<<<__VESK__INFO__PART__>>>\n\">x</a>"},
        {"attribute_lines", "<a title=\"one\n   two  \nthree\" href=\"x\">y</a>"},
        {"addresses_in_text", "<p>" + Repeat("\xE6\x97\xA5", 300) + "https://example.com/" +
                                  std::string(400, 'p') + Repeat("\xE6\x97\xA5", 300) + "</p>"},
        {"references", "<p>" + Repeat("&amp;&nbsp;&#233;", 400) + "</p>"},
        {"placeholders", "<p>" + Repeat("[NAME][EMAIL]", 300) + "</p>"},
        {"comments", "<!--[if mso]><table><tr><td><![endif]-->\n<p>x</p><!-- a note -->" +
                         Repeat("<span>a</span>", 400) +
                         "<!--[if mso]></td></tr></table><![endif]-->"},
    };
}

// Each page, written with the writer and read back with the engine's reader, shows what the
// source shows as Python's html.parser reads both.
TEST(MessageFileRenderingTest, ReadBackHtmlShowsTheSource)
{
    // The file names are appended directly, so the returned path must end with a slash.
    const std::string dir = testsupport::MakeTempDir("html_rendering");
    std::ofstream list(dir + "cases.txt");
    for (const HtmlCase& c : Cases())
    {
        MessageContent content;
        content.subject = "News";
        content.htmlBody = c.html;
        std::string file;
        std::string error;
        std::vector<std::string> warnings;
        ASSERT_TRUE(WriteMessageFile(content, "7", {}, file, warnings, error)) << c.name << error;
        // Walks the lines by their CR LF, which the length does not include. The last line must
        // end in CR LF too: if none is found, end is npos, the difference is huge and the
        // assertion stops the test before begin would wrap round.
        for (std::size_t begin = 0, end = 0; begin < file.size(); begin = end + 2)
        {
            end = file.find("\r\n", begin);
            ASSERT_LE(end - begin, kMessageFileLineLimit) << c.name;
        }
        MessageContent read;
        ASSERT_TRUE(read.Parse(file)) << c.name;
        // The stream is a temporary that closes at the end of the statement, so the page is
        // complete on disk before the script starts. Binary mode keeps the bytes as they are,
        // whatever their charset.
        std::ofstream(dir + c.name + ".source.html", std::ios::binary) << c.html;
        std::ofstream(dir + c.name + ".read.html", std::ios::binary) << read.htmlBody;
        list << c.name << " " << c.charset << "\n";
    }
    // Closed by hand because the script reads the list while this object is still alive; lines
    // left in its buffer would be missing there.
    list.close();

    // Error output is joined to normal output, so a Python traceback shows up in the failure
    // message.
    const std::string command = testsupport::Python() + " " + testsupport::SourceDir() +
                                "/tests/parlendo/html_rendering.py " + dir + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    // Reads until the script closes its output, in pieces of up to 511 characters, and only then
    // is its exit status collected.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << output;
    // The exact text is required: a script that succeeds but prints anything more fails the test
    // as well.
    EXPECT_EQ(output, "ok\n");
}

} // namespace
