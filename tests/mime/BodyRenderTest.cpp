#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "mime/CMailMessage.h"
#include "mime/DotStuffing.h"
#include "mime/MessageWalk.h"
#include "support/TestPaths.h"

#include "MessageShapes.h"

namespace
{

std::string WriteFile(const std::string& dir, const std::string& name, const std::string& bytes)
{
    std::ofstream(dir + name, std::ios::binary) << bytes;
    return dir + name;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file part under a parent, ready to render.
struct FileUnderParent
{
    CMailBodyPart parent{"P"};
    CMailBodyPart* part = nullptr;

    explicit FileUnderParent(const std::string& path)
    {
        CMailBodyPart file("F");
        EXPECT_TRUE(file.AttachFile(path));
        part = parent.GetChild(parent.AddChild(file));
    }
};

} // namespace

TEST(StuffDots, DoublesALeadingDotOnEveryLine)
{
    struct Case
    {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {".", ".."},
        {".a\r\nb.\r\n.c\r\n..d", "..a\r\nb.\r\n..c\r\n...d"},
        {"x\n.y", "x\n..y"},
        {"x\r.y", "x\r.y"}, // a lone CR does not start a line
    };
    for (const auto& c : cases)
        EXPECT_EQ(StuffDots(c.in), c.out) << c.in;
}

TEST(BodyRender, FileBodyIsBase64InLinesOfSeventySix)
{
    const std::string dir = testsupport::MakeTempDir("render");
    const struct
    {
        std::size_t bytes, pieceLength, lastLine;
    } cases[] = {{114, 156, 76}, {117, 162, 4}, {1, 6, 4}, {57, 78, 76}};
    for (const auto& c : cases)
    {
        FileUnderParent f(WriteFile(dir, "f.bin", std::string(c.bytes, '\xfb')));
        std::string piece;
        ASSERT_TRUE(f.part->RenderBody(piece));
        EXPECT_EQ(piece.size(), c.pieceLength) << c.bytes;
        ASSERT_GE(piece.size(), 2u);
        EXPECT_EQ(piece.substr(piece.size() - 2), "\r\n");
        const std::size_t lastStart = piece.rfind("\r\n", piece.size() - 3);
        const std::size_t start = lastStart == std::string::npos ? 0 : lastStart + 2;
        EXPECT_EQ(piece.size() - 2 - start, c.lastLine) << c.bytes;
        EXPECT_EQ(piece.find('.'), std::string::npos);
    }
}

TEST(BodyRender, EmptyFileGivesEmptyBodyAndVanishedFileFails)
{
    const std::string dir = testsupport::MakeTempDir("vanish");
    FileUnderParent empty(WriteFile(dir, "empty.bin", ""));
    std::string piece = "stale";
    EXPECT_TRUE(empty.part->RenderBody(piece));
    EXPECT_EQ(piece, "");
    EXPECT_NE(empty.part->RenderHeader(), "");

    FileUnderParent gone(WriteFile(dir, "gone.bin", "data"));
    std::filesystem::remove(dir + "gone.bin");
    EXPECT_FALSE(gone.part->RenderBody(piece));
}

TEST(BodyRender, TextBodiesAreEncodedThenStuffedOnce)
{
    CMailBodyPart parent("P");
    CMailBodyPart text("T");
    // The soft break after 77 letters puts the "." of position 77 at a line start.
    text.SetText(".first\n..second\n" + std::string(77, 'a') + ".tail");
    CMailBodyPart* qp = parent.GetChild(parent.AddChild(text));
    std::string piece;
    ASSERT_TRUE(qp->RenderBody(piece));
    EXPECT_EQ(piece, "..first\r\n...second\r\n" + std::string(77, 'a') + "=\r\n..tail");

    qp->m_bQuotedPrintable = false;
    qp->SetText(".x=\xe4");
    ASSERT_TRUE(qp->RenderBody(piece));
    EXPECT_EQ(piece, "..x=\xe4");
}

TEST(BodyRender, PartHeaderTemplates)
{
    const std::string dir = testsupport::MakeTempDir("templates");
    const std::string path = WriteFile(dir, "my file.txt", "x");

    CMailBodyPart parent("P");
    CMailBodyPart text("T");
    text.m_strContentBase = "";
    text.m_strContentLocation = "http://example.org/x";
    text.m_strContentId = "<id@x>";
    CMailBodyPart container("C");
    container.m_strContentType = "multipart/related";
    container.AddChild(CMailBodyPart("X"));
    CMailBodyPart file("F");
    ASSERT_TRUE(file.AttachFile(path));
    CMailBodyPart fileWithChild = file;
    fileWithChild.AddChild(CMailBodyPart("Y"));
    parent.AddChild(text);
    parent.AddChild(container);
    parent.AddChild(file);
    parent.AddChild(fileWithChild);

    EXPECT_EQ(parent.GetChild(0)->RenderHeader(),
              "\r\n--P\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "Content-ID: <id@x>\r\nContent-Location: http://example.org/x\r\n\r\n");
    parent.GetChild(0)->m_bQuotedPrintable = false;
    EXPECT_EQ(parent.GetChild(0)->RenderHeader(),
              "\r\n--P\r\nContent-Type: text/plain; charset=\"iso-8859-1\"\r\n"
              "Content-ID: <id@x>\r\nContent-Location: http://example.org/x\r\n\r\n");
    // No charset on a container; a related one names the type of its first part.
    EXPECT_EQ(parent.GetChild(1)->RenderHeader(),
              "\r\n--P\r\nContent-Type: multipart/related; type=\"text/plain\";\r\n"
              "\tBoundary=\"C\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n");
    // A file has no charset either, and its name is quoted in both fields.
    EXPECT_EQ(parent.GetChild(2)->RenderHeader(),
              "\r\n\r\n--P\r\nContent-Type: application/octet-stream; name=\"my file.txt\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"my file.txt\"\r\n\r\n");
    EXPECT_EQ(parent.GetChild(3)->RenderHeader(),
              "\r\n\r\n--P\r\nContent-Type: application/octet-stream; name=\"my file.txt\"; "
              "Boundary=\"F\"\r\nContent-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"my file.txt\"\r\n\r\n");
    EXPECT_EQ(parent.RenderClosing(), "\r\n--P--");
    EXPECT_EQ(CMailBodyPart("free").RenderHeader(), "");
}

TEST(BodyRender, TheWalkStopsWhereAFileCannotBeRead)
{
    const std::string dir = testsupport::MakeTempDir("walkstop");
    CMailMessage m(shapes::FixedServices());
    shapes::Content c;
    c.text = "T";
    c.attachments = {WriteFile(dir, "a.bin", "a"), WriteFile(dir, "b.bin", "b")};
    shapes::Build(m, c);
    std::filesystem::remove(dir + "a.bin");
    std::vector<std::string> pieces;
    EXPECT_FALSE(WalkParts(m.m_rootPart,
                           [&](const std::string& p)
                           {
                               pieces.push_back(p);
                               return true;
                           }));
    // Preamble, text header and body, then the header of the missing file: nothing after it.
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_NE(pieces[3].find("name=\"a.bin\""), std::string::npos);

    // A sink that refuses stops the walk too.
    int calls = 0;
    EXPECT_FALSE(WalkMessage(m, [&](const std::string&) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

// The whole example body: an HTML message with one inline image and one attached file, with
// fixed boundaries and clock, compared byte for byte with the reviewed golden file.
TEST(BodyRender, HtmlWithInlineImageAndFileMatchesGolden)
{
    CMailMessage m(shapes::FixedServices());
    shapes::Content c;
    c.subject = "Golden";
    c.text = "Plain text.\n.A line that starts with a dot.\n";
    c.html = "<html><body><p>Caf\xe9 <img src=\"cid:dot.gif@parlendo\"></p>\n.dot</body></html>";
    c.inlines = {{"golden/dot.gif", "image/gif", "dot.gif@parlendo"}};
    c.attachments = {"golden/notes.txt"};
    shapes::Build(m, c);

    std::string wire;
    ASSERT_TRUE(RenderMessage(m, wire));
    const std::string golden = ReadFile("golden/html_inline_file.eml");
    EXPECT_EQ(wire, golden);
    EXPECT_EQ(wire.substr(wire.size() - 8), "--=_B1--");
}

TEST(BodyRender, SinglePartBodyIsTheStuffedText)
{
    CMailMessage m(shapes::FixedServices());
    m.SetText(".lead\nplain");
    EXPECT_EQ(m.RenderSingleBody(), "..lead\r\nplain");
    std::string wire;
    ASSERT_TRUE(RenderMessage(m, wire));
    EXPECT_EQ(wire, m.BuildHeader() + "\r\n..lead\r\nplain");
}
