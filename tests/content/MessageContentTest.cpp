#include <gtest/gtest.h>

#include <fstream>

#include "content/MessageContent.h"
#include "support/TestPaths.h"

namespace
{

const std::string kInfo = "<<<__VESK__INFO__PART__>>>\n";
const std::string kText = "<<<__VESK__TEXT__PART__>>>\n";
const std::string kHtml = "<<<__VESK__HTML__PART__>>>\n";
const std::string kFile = "<<<__VESK__FILE__PART__>>>\n";
const std::string kCid = "<<<__VESK__CID__PART__>>>\n";

std::string WithCrLf(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

MessageContent Parsed(const std::string& text)
{
    MessageContent message;
    message.Parse(text);
    return message;
}

const std::string kFull = "ignored\n" + kInfo + "one\n  Hello [NAME]  \nNews\nfour\n\n" +
                          "ignored too\n" + kText + "  Dear [NAME],\n\n\tline two  \n\n\n" + kHtml +
                          "<p>hi</p>\n" + kFile + "/a/one.pdf\nx\ny\n" + kCid +
                          "/a/logo.png\nlogo@x\nimage/png\nz\n";

TEST(MessageContent, ReadsAllPartsAlikeWithCrLfAndLf)
{
    for (const std::string& text : {kFull, WithCrLf(kFull)})
    {
        const MessageContent m = Parsed(text);
        EXPECT_EQ(m.subject, "Hello [NAME]");
        EXPECT_EQ(m.listName, "News");
        EXPECT_EQ(m.textBody, "Dear [NAME],\n\nline two");
        EXPECT_EQ(m.htmlBody, "<p>hi</p>");
        EXPECT_EQ(m.attachmentPaths, std::vector<std::string>{"/a/one.pdf"});
        ASSERT_EQ(m.inlineParts.size(), 1u);
        EXPECT_EQ(m.inlineParts[0].path, "/a/logo.png");
        EXPECT_EQ(m.inlineParts[0].contentId, "logo@x");
        EXPECT_EQ(m.inlineParts[0].contentType, "image/png");
    }
}

TEST(MessageContent, LongLinesComeInPiecesOf999Bytes)
{
    const std::string line = std::string(999, 'a') + std::string(999, 'b') + std::string(502, 'c');
    for (const std::string& text : {kInfo + "\n\n\n\n\n" + kText + line + "\n" + kHtml,
                                    WithCrLf(kInfo + "\n\n\n\n\n" + kText + line + "\n" + kHtml)})
    {
        EXPECT_EQ(Parsed(text).textBody, std::string(999, 'a') + "\n" + std::string(999, 'b') +
                                             "\n" + std::string(502, 'c'));
    }
    // 998 bytes and CR LF are one read, as in text mode: no extra empty line.
    const std::string exact(998, 'e');
    EXPECT_EQ(Parsed(WithCrLf(kInfo + "\n\n\n\n\n" + kText + exact + "\nx\n" + kHtml)).textBody,
              exact + "\nx");
}

TEST(MessageContent, MarkersMustStandAlone)
{
    // Without a recognised INFO marker the whole file is skipped, and the file is refused.
    MessageContent m;
    EXPECT_FALSE(m.Parse(kFull.substr(kFull.find(kText))));
    EXPECT_EQ(m.subject, "");
    EXPECT_EQ(m.textBody, "");
    EXPECT_TRUE(m.attachmentPaths.empty());
    EXPECT_TRUE(m.inlineParts.empty());
    EXPECT_NE(m.GetError().find("<<<__VESK__INFO__PART__>>>"), std::string::npos);

    // A marker among the info lines is an info line; one inside a body is body text.
    m = Parsed(kInfo + "1\n" + kText + "3\n4\n5\n" + kText + "a\n" + kText + kHtml + kFile);
    EXPECT_EQ(m.subject, "<<<__VESK__TEXT__PART__>>>");
    EXPECT_EQ(m.textBody, "a\n<<<__VESK__TEXT__PART__>>>");
}

TEST(MessageContent, LeadingUtf8MarkIsSkipped)
{
    for (const std::string& text : {"\xEF\xBB\xBF" + kFull, "\xEF\xBB\xBF" + WithCrLf(kFull)})
    {
        MessageContent m;
        EXPECT_TRUE(m.Parse(text)) << m.GetError();
        EXPECT_EQ(m.subject, "Hello [NAME]");
        EXPECT_EQ(m.textBody, "Dear [NAME],\n\nline two");
        EXPECT_EQ(m.htmlBody, "<p>hi</p>");
        EXPECT_EQ(m.attachmentPaths, std::vector<std::string>{"/a/one.pdf"});
        EXPECT_EQ(m.inlineParts.size(), 1u);
    }
    // Only at the very start: a mark in front of a later marker still hides that marker.
    MessageContent m;
    EXPECT_FALSE(m.Parse(kInfo + "1\n2\n3\n4\n5\n\xEF\xBB\xBF" + kText + kHtml + kFile));
    EXPECT_NE(m.GetError().find("<<<__VESK__TEXT__PART__>>>"), std::string::npos);
}

// UTF-16 in either byte order, with its byte-order mark: every character followed or led by
// a NUL byte.
std::string Utf16(const std::string& text, bool littleEndian)
{
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : text)
    {
        out += littleEndian ? c : '\0';
        out += littleEndian ? '\0' : c;
    }
    return out;
}

TEST(MessageContent, FilesThatCannotBeSentAreRefused)
{
    const struct
    {
        const char* name;
        std::string text;
        const char* error; // a piece of the reason
    } cases[] = {
        {"UTF-16 little-endian", Utf16(WithCrLf(kFull), true), "UTF-16"},
        {"UTF-16 big-endian", Utf16(WithCrLf(kFull), false), "UTF-16"},
        {"UTF-16 mark alone", "\xFF\xFE", "UTF-16"},
        {"empty file", "", "<<<__VESK__INFO__PART__>>>"},
        {"no marker at all", "Dear reader,\nhello\n", "<<<__VESK__INFO__PART__>>>"},
        {"no TEXT marker", kInfo + "1\n2\n3\n4\n5\n" + kHtml + kFile, "TEXT"},
        {"TEXT marker only among the info lines", kInfo + kText + "\n\n\n\n" + kHtml + kFile,
         "TEXT"},
        {"no HTML marker", kInfo + "\n\n\n\n\n" + kText + "body\n" + kFile, "HTML"},
        {"no FILE marker", kInfo + "\n\n\n\n\n" + kText + "body\n" + kHtml + "<p>x</p>\n", "FILE"},
    };
    for (const auto& c : cases)
    {
        MessageContent m;
        EXPECT_FALSE(m.Parse(c.text)) << c.name;
        EXPECT_NE(m.GetError().find(c.error), std::string::npos) << c.name << ": " << m.GetError();
    }
    // The FILE marker is the last one a file must carry: without CID all entries are files.
    MessageContent m;
    EXPECT_TRUE(m.Parse(kInfo + "\n\n\n\n\n" + kText + kHtml + kFile));
}

TEST(MessageContent, RefusedFileLeavesTheContentAlone)
{
    const std::string dir = testsupport::MakeTempDir("vmsg");
    std::ofstream(dir + "17.vmsg", std::ios::binary) << WithCrLf(kFull);
    std::ofstream(dir + "18.vmsg", std::ios::binary) << Utf16(WithCrLf(kFull), true);
    std::ofstream(dir + "19.vmsg", std::ios::binary) << "\xEF\xBB\xBF" + WithCrLf(kFull);
    MessageContent m;
    ASSERT_TRUE(m.Load(dir + "17.vmsg"));
    EXPECT_EQ(m.listName, "News");
    EXPECT_FALSE(m.Load(dir + "18.vmsg"));
    EXPECT_EQ(m.listName, "News");
    EXPECT_NE(m.GetError().find("18.vmsg is UTF-16"), std::string::npos) << m.GetError();
    ASSERT_TRUE(m.Load(dir + "19.vmsg")) << m.GetError();
    EXPECT_EQ(m.textBody, "Dear [NAME],\n\nline two");
}

struct GroupCase
{
    const char* name;
    std::string entries; // everything after the FILE marker
    std::vector<std::string> attachments;
    std::vector<std::string> inlinePaths;
};

TEST(MessageContent, EntryGroupsAndTheirDropRules)
{
    const GroupCase cases[] = {
        {"ends after FILE", "", {}, {}},
        {"ends after CID", kCid, {}, {}},
        {"no CID marker", "/a\n1\n2\n/b\n1\n2\n", {"/a", "/b"}, {}},
        {"blank line shifts the grouping", "/a\n1\n2\n\n/b\n1\n2\n/c\n1\n2\n", {"/a", "2"}, {}},
        {"empty line drops the group", "/a\n\n2\n/b\n1\n2\n", {"/b"}, {}},
        {"CID as second line is data", "/a\n" + kCid + "2\n/b\nc\nt\nf\n", {"/a", "/b"}, {}},
        {"last inline line without line end", kCid + "/p\nid\nt\nf", {}, {}},
        {"last inline line with line end", kCid + "/p\nid\nt\nf\n", {}, {"/p"}},
        {"empty inline line drops the group", kCid + "/p\n\nt\nf\n/q\nid\nt\nf\n", {}, {"/q"}},
        {"CID again at a group start is skipped",
         kCid + "/p\ni\nt\nf\n" + kCid + "/q\ni\nt\nf\n",
         {},
         {"/p", "/q"}},
        {"last attachment without line end", "/a\n1\n2", {"/a"}, {}},
        {"long path splits", std::string(1000, 'p') + "\n1\n2\n", {std::string(999, 'p')}, {}},
    };
    for (const GroupCase& c : cases)
    {
        const MessageContent m = Parsed(kInfo + "\n\n\n\n\n" + kText + kHtml + kFile + c.entries);
        EXPECT_EQ(m.attachmentPaths, c.attachments) << c.name;
        std::vector<std::string> inlinePaths;
        for (const InlinePart& part : m.inlineParts)
            inlinePaths.push_back(part.path);
        EXPECT_EQ(inlinePaths, c.inlinePaths) << c.name;
    }
}

TEST(MessageContent, UnreadableFileLeavesTheContentAlone)
{
    const std::string dir = testsupport::MakeTempDir("vmsg");
    std::ofstream(dir + "17.vmsg", std::ios::binary) << WithCrLf(kFull);
    MessageContent m;
    ASSERT_TRUE(m.Load(dir + "17.vmsg"));
    EXPECT_EQ(m.listName, "News");
    EXPECT_FALSE(m.Load(dir + "18.vmsg"));
    EXPECT_EQ(m.listName, "News");
    EXPECT_NE(m.GetError().find("18.vmsg"), std::string::npos);
}

} // namespace
