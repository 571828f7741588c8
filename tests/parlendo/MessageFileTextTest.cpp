/*
 * Checks that a message written by WriteMessageFile comes back from MessageContent::Parse with the
 * same meaning, and that one which cannot be carried is refused. The cases build a MessageContent
 * and pass it either to RoundTrip, which writes, measures the lines and parses, or to WriteError,
 * which expects a refusal and hands back its text. The limit behind most cases is the line length,
 * 900 bytes in the expected messages, together with the blanks trimmed from line ends and the
 * marker lines that divide the file. HTML can be rescued with character references and empty
 * comments, while plain text can only be broken at blanks, so it also yields warnings.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "content/MessageContent.h"
#include "content/MessageFileText.h"

namespace
{

// Used to push inputs past the line limit; a count of zero or less gives an empty string.
std::string Repeat(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// Subject and list name are fixed and valid, so that a refusal or a difference can come only from
// the two bodies. Passing "" for one body tests the other alone.
MessageContent Message(const std::string& text, const std::string& html)
{
    MessageContent content;
    content.subject = "News for [NAME]";
    content.listName = "Parlendo News";
    content.textBody = text;
    content.htmlBody = html;
    return content;
}

// Writes the message and reads the file back with the engine's reader.
MessageContent RoundTrip(const MessageContent& content, std::vector<std::string>& warnings)
{
    std::string file;
    std::string error;
    // Empty names are passed for the two body files here. Cases that check the file name in a
    // message go through WriteError or PrepareTextLines instead.
    EXPECT_TRUE(WriteMessageFile(content, "7", {}, file, warnings, error)) << error;
    std::size_t begin = 0;
    while (begin < file.size())
    {
        const std::size_t end = file.find("\r\n", begin);
        // The CR LF is not counted: a line of exactly the limit passes, whatever its two closing
        // bytes add.
        EXPECT_LE(end - begin, kMessageFileLineLimit);
        begin = end + 2;
    }
    MessageContent read;
    EXPECT_TRUE(read.Parse(file)) << read.GetError();
    return read;
}

std::string WriteError(const MessageContent& content)
{
    std::string file;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_FALSE(WriteMessageFile(content, "7", {"news.txt", "news.html"}, file, warnings, error));
    // A refusal must leave no half-written file text behind in the output argument.
    EXPECT_TRUE(file.empty());
    return error;
}

// Only the outermost blanks of a line need a reference, because the trim stops at the first byte
// that is no blank. Of four blanks before x the first becomes &#32; and three stay; a line of four
// blanks alone needs one at each end, which leaves two between them. A tab becomes &#9;.
TEST(MessageFileTextTest, HtmlKeepsWhatTheTrimWouldTake)
{
    struct Case
    {
        std::string html;
        std::string read;
    };
    const std::vector<Case> cases = {
        // Blanks that begin or end a line of <pre>, <textarea> or an attribute value.
        {"<pre>\n    x\ny   \n    \n</pre>", "<pre>\n&#32;   x\ny  &#32;\n&#32;  &#32;\n</pre>"},
        {"<textarea>\n\tx\n</textarea>", "<textarea>\n&#9;x\n</textarea>"},
        {"<a title=\"a\n  b \">x</a>", "<a title=\"a\n&#32; b \">x</a>"},
        // Elsewhere they show nothing and go.
        {"  <p>\n    text  \n</p>  ", "<p>\ntext\n</p>"},
        // A line that would read as a marker: its "<" is written as a reference.
        {"<p>\n<<<__VESK__FILE__PART__>>>\n  <<<__VESK__CID__PART__>>>\n</p>",
         "<p>\n&lt;<<__VESK__FILE__PART__>>>\n&lt;<<__VESK__CID__PART__>>>\n</p>"},
        {"<a title=\"\n<<<__VESK__HTML__PART__>>>\n\">x</a>",
         "<a title=\"\n&lt;<<__VESK__HTML__PART__>>>\n\">x</a>"},
        // With its blanks kept, a marker in <pre> is no marker line.
        {"<pre>\n   <<<__VESK__FILE__PART__>>>\n</pre>",
         "<pre>\n&#32;  <<<__VESK__FILE__PART__>>>\n</pre>"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> warnings;
        // Parse gives the references back as written and does not decode them, so the expected
        // text holds &#32; and &lt; literally.
        EXPECT_EQ(RoundTrip(Message("", c.html), warnings).htmlBody, c.read) << c.html;
        EXPECT_TRUE(warnings.empty());
    }
}

TEST(MessageFileTextTest, LongHtmlLinesBreakOnlyWhereNothingChanges)
{
    // Words of text break at a blank; tags without blanks between them with an empty comment;
    // a long line of <pre> with comments only.
    std::vector<std::string> warnings;
    // 28 bytes repeated 200 times make 5600 bytes, which must be broken several times to stay
    // within the limit.
    const std::string words = Repeat("Lorem ipsum dolor sit amet, ", 200);
    const MessageContent text = RoundTrip(Message("", "<p>" + words + "</p>"), warnings);
    EXPECT_EQ(text.htmlBody.find("<!--"), std::string::npos);
    std::string joined = text.htmlBody;
    // A break takes the place of exactly one blank, so turning each line end back into a blank
    // must restore the input byte for byte.
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    EXPECT_EQ(joined, "<p>" + words + "</p>");

    const std::string cells = Repeat("<td><b>x</b></td>", 300);
    std::string tags = RoundTrip(Message("", "<tr>" + cells + "</tr>"), warnings).htmlBody;
    // The search starts from the front again after each erase, and ends because every pass removes
    // one of the 8-byte comments.
    for (std::size_t at = tags.find("<!--\n-->"); at != std::string::npos;
         at = tags.find("<!--\n-->"))
    {
        // The comment must touch a tag. Offset 8 is the first byte after it, since "<!--", the
        // line end and "-->" take 4 + 1 + 3 bytes.
        EXPECT_TRUE(tags[at - 1] == '>' || tags[at + 8] == '<') << tags.substr(at - 10, 30);
        tags.erase(at, 8);
    }
    EXPECT_EQ(tags, "<tr>" + cells + "</tr>");

    const std::string code = Repeat("x = f(y);  ", 300);
    // A line end inside <pre> would be shown, so even though there are blanks to break at, it has
    // to be hidden in a comment. Erasing the comments must leave no trace, neither a lost blank
    // nor a stray line end.
    std::string pre = RoundTrip(Message("", "<pre>" + code + "</pre>"), warnings).htmlBody;
    for (std::size_t at = pre.find("<!--\n-->"); at != std::string::npos;
         at = pre.find("<!--\n-->"))
        pre.erase(at, 8);
    EXPECT_EQ(pre, "<pre>" + code + "</pre>");
}

// The address is 424 bytes and fits on one line, but the runs around it are 1200 bytes each, so
// breaks are forced close to it. The placeholders come to 3900 bytes and the references to 5500,
// all without a blank.
TEST(MessageFileTextTest, NeverCutsWhatMustStayWhole)
{
    // A web address, the placeholders, a UTF-8 character and a character reference inside
    // long runs without blanks.
    const std::string url = "https://example.com/" + std::string(400, 'p') + "?a=1";
    const std::string run = Repeat("\xE6\x97\xA5\xE6\x9C\xAC", 200); // two CJK characters
    const std::string html = "<p>" + run + url + run + "</p><p>" + Repeat("[NAME][EMAIL]", 300) +
                             "</p><p>" + Repeat("&amp;&#233;", 500) + "</p>";
    std::vector<std::string> warnings;
    const std::string read = RoundTrip(Message("", html), warnings).htmlBody;
    std::string plain = read;
    for (std::size_t at = plain.find("<!--\n-->"); at != std::string::npos;
         at = plain.find("<!--\n-->"))
        plain.erase(at, 8);
    EXPECT_EQ(plain, html);
    // Searched in the text as read, with the comments still in it: a break inside the address
    // would make this fail.
    EXPECT_NE(read.find(url), std::string::npos);
    std::size_t names = 0;
    for (std::size_t at = read.find("[NAME]"); at != std::string::npos;
         at = read.find("[NAME]", at + 1))
        ++names;
    EXPECT_EQ(names, 300u);
    // Every line starts on a character of its own: no line starts with a continuation byte.
    for (std::size_t at = read.find('\n'); at != std::string::npos; at = read.find('\n', at + 1))
    {
        // The cast is needed because char may be signed, and bytes from 0x80 up would then compare
        // as negative. If the text ends with a line end, at + 1 is size(), where the string yields
        // '\0'.
        const auto next = static_cast<unsigned char>(read[at + 1]);
        EXPECT_FALSE(next >= 0x80 && next <= 0xBF);
    }
}

// Neither way of breaking a line works in these places: a line end would change the value, and in
// an attribute, <script> or <textarea> a comment is content rather than markup. The marker inside
// a comment cannot be rescued with &lt; either, as references are not decoded there. Line and
// column count from 1: after "<img " the attribute src starts at column 6.
TEST(MessageFileTextTest, HtmlThatCannotBeWrittenIsRefused)
{
    struct Case
    {
        std::string html;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"<p>x</p>\n<img src=\"" + std::string(1000, 'a') + "\">",
         "news.html, line 2, column 6: no place to end a line within 900 bytes, inside the value "
         "of the attribute src of <img>, 1000 bytes long"},
        {"<script>" + Repeat("a=1;", 300) + "</script>", "inside <script>"},
        {"<textarea>" + Repeat("word ", 300) + "</textarea>", "inside <textarea>"},
        {"<!--\n<<<__VESK__FILE__PART__>>>\n-->",
         "news.html, line 2: it reads as the message file's own line"},
    };
    for (const Case& c : cases)
    {
        const std::string error = WriteError(Message("", c.html));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
}

TEST(MessageFileTextTest, TextSaysWhatTheFileCannotCarry)
{
    struct Case
    {
        std::string text;
        std::string read;
        std::vector<std::string> warnings;
    };
    // 400 times 5 bytes plus "end" makes 2003 bytes, too long for one line but with blanks to
    // break at, so it gives a warning and no refusal.
    const std::string words = Repeat("word ", 400) + "end";
    const std::vector<Case> cases = {
        {"Dear [NAME],\n\nall is well.", "Dear [NAME],\n\nall is well.", {}},
        {"Dear [NAME],\r\n    indented\r\n\tand this\r\nend  \r\n-- \r\nThe list",
         "Dear [NAME],\nindented\nand this\nend\n--\nThe list",
         {"news.txt, lines 2-3: leading blanks are lost",
          "news.txt, lines 4-5: trailing blanks are lost (a message file line cannot end with "
          "blanks); a signature separator \"-- \" arrives as \"--\""}},
        {"short\n" + words, "", {"news.txt, line 2: longer than a message file line (900 bytes)"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> warnings;
        std::vector<std::string> lines;
        std::string error;
        // Called directly so that the warnings carry the file name; the text must have its CR LF
        // turned into LF first.
        ASSERT_TRUE(PrepareTextLines(WithLfLineEnds(c.text), kMessageFileLineLimit, "news.txt",
                                     lines, warnings, error))
            << error;
        // Must stop here on a mismatch, since the loop below indexes the expected warnings by the
        // actual count. Each expected text need only be the start of the warning.
        ASSERT_EQ(warnings.size(), c.warnings.size()) << c.text;
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
        std::vector<std::string> ignored;
        const MessageContent read = RoundTrip(Message(c.text, ""), ignored);
        // An empty expected text stands for "compare the words only", so that the case does not
        // fix where the breaks fall.
        if (!c.read.empty())
            EXPECT_EQ(read.textBody, c.read);
        else
        {
            // Broken at blanks: the words are all there, in their order.
            std::string joined = read.textBody;
            std::replace(joined.begin(), joined.end(), '\n', ' ');
            EXPECT_EQ(joined, "short " + words);
        }
    }
}

// The marker is refused even with blanks around it, because the trim would take them and leave a
// marker line. HTML escapes the same line with &lt;, which plain text cannot do.
TEST(MessageFileTextTest, TextThatCannotBeWrittenIsRefused)
{
    struct Case
    {
        std::string text;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"one\n  <<<__VESK__HTML__PART__>>>  \ntwo",
         "news.txt, line 2 reads as the message file's own line <<<__VESK__HTML__PART__>>>"},
        {"one\n" + Repeat("x", 1000), "news.txt, line 2 has more than 900 bytes without a blank"},
    };
    for (const Case& c : cases)
    {
        const std::string error = WriteError(Message(c.text, ""));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
}

// The subject loses its outer blanks on writing, while everything else must come back unchanged,
// including the blank inside a path.
TEST(MessageFileTextTest, EntriesAndInfoLinesReadBackAsGiven)
{
    MessageContent content = Message("Hello [NAME]", "<p>Hello</p>");
    content.subject = "  Grüße, [NAME]  ";
    content.attachmentPaths = {"/data/files/17/report 2027.pdf", "/data/files/17/2/report.pdf"};
    content.inlineParts = {{"/data/files/17/logo.png", "<logo.17@example.org>", "image/png"}};
    std::string file;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(WriteMessageFile(content, "7", {}, file, warnings, error)) << error;
    // An attachment entry is three lines: the path, the file name taken from its last part, and 0.
    EXPECT_NE(file.find("\r\n/data/files/17/report 2027.pdf\r\nreport 2027.pdf\r\n0\r\n"),
              std::string::npos);
    // The info part has to open the file, with the second argument of WriteMessageFile on the line
    // before the subject.
    EXPECT_EQ(file.rfind("<<<__VESK__INFO__PART__>>>\r\n7\r\nGrüße, [NAME]\r\n", 0), 0u);
    MessageContent read;
    ASSERT_TRUE(read.Parse(file));
    EXPECT_EQ(read.subject, "Grüße, [NAME]");
    EXPECT_EQ(read.listName, "Parlendo News");
    EXPECT_EQ(read.attachmentPaths, content.attachmentPaths);
    ASSERT_EQ(read.inlineParts.size(), 1u);
    EXPECT_EQ(read.inlineParts[0].contentId, "<logo.17@example.org>");
    EXPECT_EQ(read.inlineParts[0].contentType, "image/png");

    struct Refusal
    {
        MessageContent content;
        std::string said;
    };
    // Each refusal starts as a copy of the content that was just written successfully and then
    // spoils one thing, so the error can have no other cause.
    std::vector<Refusal> refusals(5, {content, ""});
    refusals[0].content.subject = "  ";
    refusals[0].said = "the subject is empty";
    refusals[1].content.subject = "one\ntwo";
    refusals[1].said = "the subject holds a line end";
    // A subject may be trimmed, but a path without its last blank would name a different file, so
    // it is refused.
    refusals[2].content.attachmentPaths = {"/data/files/17/x.pdf "};
    refusals[2].said = "the path of an attachment begins or ends with a blank";
    // Bodies of nothing but blanks and line ends count as no body, and both must be so for this
    // refusal.
    refusals[3].content.textBody = "\n \n";
    refusals[3].content.htmlBody = "  ";
    refusals[3].said = "the message has no body";
    refusals[4].content.inlineParts[0].path = "/" + std::string(1000, 'p');
    refusals[4].said = "the path of an inline part is longer than a message file line";
    for (const Refusal& r : refusals)
        EXPECT_EQ(WriteError(r.content).rfind(r.said, 0), 0u) << r.said;
}

} // namespace
