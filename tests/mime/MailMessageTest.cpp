/*
 * Checks the part tree and the message built on it, apart from header text. CMailBodyPart holds
 * text or a file reference and owns copies of its children, each with a pointer back to its
 * parent. CMailMessage keeps recipient lists and a root part, and its SetText, SetMime and
 * AddAttachments rearrange the children under that root. The tests follow text through these
 * changes and check what a refused file, a bad index or an unknown recipient kind returns.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "mime/CMailMessage.h"
#include "support/TestPaths.h"

#include "MessageShapes.h"

namespace
{

// The directory must end in a separator, since the name is simply appended. The temporary stream
// closes at the end of its statement, so the returned path names a finished file.
std::string WriteFile(const std::string& dir, const std::string& name, const std::string& bytes)
{
    std::ofstream(dir + name, std::ios::binary) << bytes;
    return dir + name;
}

} // namespace

// CR LF counts as one line end, a lone CR or LF as one each. So "\n\r\r\n\n" holds four: LF, CR,
// CR LF and LF.
TEST(MailBodyPart, SetTextMakesEveryLineEndCrLfAndTheTypePlain)
{
    struct Case
    {
        std::string in, out;
    };
    const Case cases[] = {
        {"a\rb\nc\r\n", "a\r\nb\r\nc\r\n"},
        {"no line end", "no line end"},
        {"\n\r\r\n\n", "\r\n\r\n\r\n\r\n"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        CMailBodyPart part("b");
        part.m_strContentType = "text/html";
        part.SetText(c.in);
        EXPECT_EQ(part.GetText(), c.out);
        EXPECT_EQ(part.m_strContentType, "text/plain");
    }
}

TEST(MailBodyPart, AttachFileTakesTheLastPathComponentAndRefusesWhatIsNoFile)
{
    const std::string dir = testsupport::MakeTempDir("attach");
    const std::string path = WriteFile(dir, "report 2026.pdf", "%PDF");
    CMailBodyPart part("b");
    // Attaching a file leaves the text of the part alone, and a refused file leaves the path and
    // the type as they were.
    part.SetText("kept");
    ASSERT_TRUE(part.AttachFile(path));
    EXPECT_EQ(part.m_strFilePath, path);
    EXPECT_EQ(part.m_strFileName, "report 2026.pdf");
    EXPECT_EQ(part.m_strContentType, "application/octet-stream");
    EXPECT_EQ(part.GetText(), "kept");
    EXPECT_TRUE(part.m_bQuotedPrintable);

    CMailBodyPart other("b");
    EXPECT_FALSE(other.AttachFile(dir + "missing.pdf"));
    EXPECT_FALSE(other.AttachFile(dir)); // a directory cannot be sent
    EXPECT_FALSE(other.AttachFile(""));
    EXPECT_TRUE(other.m_strFilePath.empty());
    EXPECT_EQ(other.m_strContentType, "text/plain");
}

TEST(MailBodyPart, CopiesAreDeepAndKeepTheirBoundaries)
{
    CMailBodyPart a, b;
    EXPECT_NE(a.m_strBoundary, b.m_strBoundary);
    EXPECT_EQ(a.m_strBoundary.size(), 36u);

    CMailBodyPart tree;
    CMailBodyPart inner;
    inner.AddChild(CMailBodyPart());
    tree.AddChild(inner);
    // AddChild stored a copy, so this change does not reach the tree, whose child is still
    // text/plain below.
    inner.m_strContentType = "changed after adding";

    const CMailBodyPart copy(tree);
    EXPECT_EQ(copy.m_strBoundary, tree.m_strBoundary);
    ASSERT_EQ(copy.GetChildCount(), 1);
    EXPECT_NE(copy.GetChild(0), tree.GetChild(0));
    EXPECT_EQ(copy.GetChild(0)->m_strBoundary, inner.m_strBoundary);
    EXPECT_EQ(copy.GetChild(0)->m_strContentType, "text/plain");
    EXPECT_EQ(copy.GetChild(0)->GetParent(), &copy);
    EXPECT_EQ(copy.GetChild(0)->GetChild(0)->m_strBoundary,
              tree.GetChild(0)->GetChild(0)->m_strBoundary);
    EXPECT_EQ(copy.GetChild(0)->GetChild(0)->GetParent(), copy.GetChild(0));

    // Assignment from a part inside the target's own subtree.
    CMailBodyPart target = tree;
    // The source lies among the children that the assignment replaces, so it has to be copied
    // before they are destroyed. Afterwards the parent pointers must lead to the target, not to
    // the old owner.
    target = *target.GetChild(0);
    EXPECT_EQ(target.m_strBoundary, inner.m_strBoundary);
    ASSERT_EQ(target.GetChildCount(), 1);
    EXPECT_EQ(target.GetChild(0)->GetParent(), &target);
}

TEST(MailBodyPart, ChildrenAreFoundByExactTypeAndRemovedInPlace)
{
    CMailBodyPart root("r");
    CMailBodyPart html("h"), plain("p");
    html.m_strContentType = "text/html";
    plain.m_strContentType = "Text/Plain";
    EXPECT_EQ(root.AddChild(html), 0);
    EXPECT_EQ(root.AddChild(plain), 1);
    EXPECT_EQ(root.FindChildByType("text/plain"), nullptr);
    EXPECT_EQ(root.FindChildByType("text/html"), root.GetChild(0));
    // Later children move down by one, so the plain part is now at index 0. An index past the end
    // gives null.
    root.RemoveChild(0);
    ASSERT_EQ(root.GetChildCount(), 1);
    EXPECT_EQ(root.GetChild(0)->m_strBoundary, "p");
    EXPECT_EQ(root.GetChild(5), nullptr);
}

TEST(MailBodyPart, SetContentIdDropsTheLocation)
{
    CMailBodyPart part("b");
    part.m_strContentLocation = "http://example.org/x.gif";
    part.SetContentId("<x@y>");
    EXPECT_EQ(part.m_strContentId, "<x@y>");
    EXPECT_TRUE(part.m_strContentLocation.empty());
}

TEST(MailMessage, RecipientListsByKind)
{
    CMailMessage m(shapes::FixedServices());
    CMailAddress a("A", "a@x");
    EXPECT_EQ(m.AddRecipient(a, CMailMessage::To), 0);
    EXPECT_EQ(m.AddRecipient(a, CMailMessage::To), 1);
    EXPECT_EQ(m.AddRecipient(a, CMailMessage::Bcc), 0);
    // Kind 3 is none of To, Cc and Bcc: adding returns -1, the count is 0 and a lookup gives null.
    // Otherwise the returned index counts within its own list.
    EXPECT_EQ(m.AddRecipient(a, 3), -1);
    a.m_strName = "changed";
    EXPECT_EQ(m.GetRecipientCount(CMailMessage::To), 2);
    EXPECT_EQ(m.GetRecipientCount(CMailMessage::Cc), 0);
    EXPECT_EQ(m.GetRecipientCount(3), 0);
    EXPECT_EQ(m.GetRecipient(0, CMailMessage::Bcc)->m_strName, "A");
    EXPECT_EQ(m.GetRecipient(0, 3), nullptr);
    EXPECT_EQ(m.GetRecipient(2, CMailMessage::To), nullptr);
}

TEST(MailMessage, AddAttachmentsMovesTheTextIntoAPlainChildAheadOfTheFiles)
{
    const std::string dir = testsupport::MakeTempDir("attachments");
    WriteFile(dir, "x.pdf", "x");
    WriteFile(dir, "y.txt", "y");
    CMailMessage m(shapes::FixedServices());
    m.m_rootPart.m_strCharset = "utf-8";
    m.SetText("T");
    // The list is split at semicolons and commas, and blanks around a path are trimmed. Of the
    // four entries one is blank and one names a missing file, so the result is 2.
    EXPECT_EQ(m.AddAttachments(" " + dir + "x.pdf; ;" + dir + "y.txt," + dir + "none.txt"), 2);

    EXPECT_TRUE(m.IsMime());
    EXPECT_EQ(m.m_rootPart.m_strContentType, "multipart/mixed");
    EXPECT_EQ(m.GetText(), "This is a multi-part message in MIME format");
    ASSERT_EQ(m.m_rootPart.GetChildCount(), 3);
    const CMailBodyPart* text = m.m_rootPart.GetChild(0);
    EXPECT_EQ(text->m_strContentType, "text/plain");
    EXPECT_EQ(text->GetText(), "T");
    EXPECT_EQ(text->m_strCharset, "utf-8");
    EXPECT_TRUE(text->m_bQuotedPrintable);
    EXPECT_EQ(m.m_rootPart.GetChild(1)->m_strFileName, "x.pdf");
    EXPECT_EQ(m.m_rootPart.GetChild(2)->m_strFileName, "y.txt");
    EXPECT_EQ(m.m_rootPart.GetChild(2)->m_strContentType, "application/octet-stream");

    CMailMessage none(shapes::FixedServices());
    none.SetText("T");
    // When no file can be attached the message is not turned into MIME, so its text stays in the
    // root.
    EXPECT_EQ(none.AddAttachments(dir + "gone.pdf;" + dir + "gone.txt"), 0);
    EXPECT_FALSE(none.IsMime());
    EXPECT_EQ(none.GetText(), "T");
    EXPECT_EQ(none.m_rootPart.GetChildCount(), 0);
}

TEST(MailMessage, MimeModeChangesDestroyTheChildren)
{
    CMailMessage m(shapes::FixedServices());
    m.SetMime(true);
    EXPECT_EQ(m.m_rootPart.m_strContentType, "multipart/mixed");
    EXPECT_EQ(m.GetText(), "This is a multi-part message in MIME format");
    EXPECT_EQ(m.m_rootPart.GetChildCount(), 0);

    m.SetText("first");
    m.SetText("second"); // replaces the text of the existing plain child
    ASSERT_EQ(m.m_rootPart.GetChildCount(), 1);
    EXPECT_EQ(m.m_rootPart.GetChild(0)->GetText(), "second");
    // Asking for the mode already set changes nothing, so the child survives.
    m.SetMime(true);
    EXPECT_EQ(m.m_rootPart.GetChildCount(), 1);

    // Leaving MIME mode drops the children, and the text in them is not moved back: the root keeps
    // its multipart type and the notice text.
    m.SetMime(false);
    EXPECT_EQ(m.m_rootPart.GetChildCount(), 0);
    EXPECT_EQ(m.m_rootPart.m_strContentType, "multipart/mixed");
    EXPECT_EQ(m.GetText(), "This is a multi-part message in MIME format");

    // A child whose type differs in letter case is not the plain text child.
    CMailMessage other(shapes::FixedServices());
    CMailBodyPart upper("u");
    upper.m_strContentType = "TEXT/PLAIN";
    other.AddPart(upper);
    other.SetText("t");
    EXPECT_EQ(other.m_rootPart.GetChildCount(), 2);
}
