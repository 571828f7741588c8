#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/Files.h"
#include "recipients/RecipientFile.h"
#include "support/LinkTrap.h"
#include "support/TestPaths.h"

namespace
{

class RecipientFileTest : public testing::Test
{
protected:
    std::string Make(const std::string& text)
    {
        const std::string path = testsupport::MakeTempDir("db") + "17.db";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Read beside the walk's own open handle, which Windows allows a stream but not
    // platform::ReadWholeFile (it keeps writers out).
    static std::string Contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Every pending address of one walk; marks those for which `deliver` says so.
    static std::vector<std::string> Walk(const std::string& path,
                                         bool (*deliver)(const std::string&) = nullptr)
    {
        RecipientFile file;
        EXPECT_TRUE(file.Open(path));
        std::vector<std::string> seen;
        std::string address;
        while (file.NextPending(address))
        {
            seen.push_back(address);
            if (deliver != nullptr && deliver(address))
            {
                EXPECT_TRUE(file.MarkStatus('1'));
            }
        }
        EXPECT_EQ(address, "");
        file.Close();
        return seen;
    }
};

using Addresses = std::vector<std::string>;

TEST_F(RecipientFileTest, WalkTakesOnlyPendingLinesWithAnAddress)
{
    const std::string longLine = "0 " + std::string(257, 'a') + "0" + std::string(40, 'b');
    const std::pair<std::string, Addresses> cases[] = {
        {"1 a@x\r\n0 b@x\r\n0 c@x\r\n", {"b@x", "c@x"}},
        {"0\r\n0   \r\n0 d@x\n", {"d@x"}},
        {"0e@x\r\n0\te@x\r\n0 e@x\r\n", {"e@x", "e@x", "e@x"}},
        {"2 f@x\r\n\r\n\xEF\xBB\xBF"
         "0 g@x\r\n0 h@x",
         {"h@x"}},
        {"0  Mixed.Case+tag@X.org \t\r\n", {"Mixed.Case+tag@X.org"}},
        // 300 characters: a piece of 259, then one of 41 that is pending in its own right.
        {longLine + "\r\n", {std::string(257, 'a'), std::string(40, 'b')}},
        // 257 characters and CR LF fit one read, as in text mode: no extra line.
        {"0 " + std::string(255, 'c') + "\r\n0 i@x\r\n", {std::string(255, 'c'), "i@x"}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Walk(Make(text)), expected) << text;
}

TEST_F(RecipientFileTest, MarksChangeOneByteAndTheNextWalkSkipsThem)
{
    const std::string before = "1 a@x\r\n0 b@x\r\n0 c@x\n0 d@x";
    const std::string path = Make(before);
    const auto deliverOdd = [](const std::string& a) { return a == "b@x" || a == "d@x"; };
    EXPECT_EQ(Walk(path, deliverOdd), (Addresses{"b@x", "c@x", "d@x"}));
    EXPECT_EQ(Contents(path), "1 a@x\r\n1 b@x\r\n0 c@x\n1 d@x");
    EXPECT_EQ(Walk(path), Addresses{"c@x"});
}

TEST_F(RecipientFileTest, MarkWithoutACurrentLineIsRefused)
{
    const std::string path = Make("0 a@x\r\n");
    RecipientFile file;
    EXPECT_FALSE(file.MarkStatus('1'));
    ASSERT_TRUE(file.Open(path));
    EXPECT_FALSE(file.MarkStatus('1'));
    std::string address;
    ASSERT_TRUE(file.NextPending(address));
    EXPECT_TRUE(file.MarkStatus('1'));
    EXPECT_FALSE(file.MarkStatus('1'));
    EXPECT_FALSE(file.NextPending(address));
    file.Close();
    EXPECT_EQ(Contents(path), "1 a@x\r\n");
    EXPECT_FALSE(file.Open(path + ".missing"));
}

// Lines handed to parallel connections are marked in the order their deliveries end, not in
// file order: each mark lands on its own line, and the walk goes on where it stood.
TEST_F(RecipientFileTest, MarksLinesOutOfOrderWithoutMovingTheWalk)
{
    const std::string path = Make("0 a@x\r\n1 b@x\r\n0 c@x\n\r\n0 d@x");
    RecipientFile file;
    ASSERT_TRUE(file.Open(path));
    std::string address;
    std::vector<RecipientFile::LinePosition> lines;
    Addresses walked;
    while (lines.size() < 2 && file.NextPending(address))
    {
        walked.push_back(address);
        lines.push_back(file.LastLine());
    }
    EXPECT_TRUE(file.MarkStatusAt(lines[1], '1')); // c@x first
    EXPECT_TRUE(file.MarkStatusAt(lines[0], '1'));
    while (file.NextPending(address))
    {
        walked.push_back(address);
        lines.push_back(file.LastLine());
    }
    EXPECT_EQ(walked, (Addresses{"a@x", "c@x", "d@x"}));
    EXPECT_TRUE(file.MarkStatusAt(lines[2], '1')); // d@x, after the walk's end
    file.Close();
    EXPECT_EQ(Contents(path), "1 a@x\r\n1 b@x\r\n1 c@x\n\r\n1 d@x");
}

// A mark is on disk before the next recipient is taken: a crash then cannot resend it.
TEST_F(RecipientFileTest, MarkReachesTheFileAtOnce)
{
    const std::string path = Make("0 a@x\r\n0 b@x\r\n");
    RecipientFile file;
    ASSERT_TRUE(file.Open(path));
    std::string address;
    ASSERT_TRUE(file.NextPending(address));
    ASSERT_TRUE(file.MarkStatus('1'));
    EXPECT_EQ(Contents(path), "1 a@x\r\n0 b@x\r\n");
}

TEST_F(RecipientFileTest, WritesCrLfLinesAndCountsAsTheRunDoes)
{
    const std::string path = Make("old contents\r\n");
    std::string error;
    ASSERT_TRUE(WriteStatusFile(path, {"a@x  ", "b@x\t", "c@x\r\nd@x"}, error)) << error;
    EXPECT_EQ(Contents(path), "0 a@x\r\n0 b@x\r\n0 c@x  d@x\r\n");

    // The same lines made one by one, as the first pass makes them while it reads the members.
    StatusFileText text;
    EXPECT_TRUE(text.IsEmpty());
    for (const char* address : {"a@x  ", "b@x\t", "c@x\r\nd@x"})
        text.Add(address);
    EXPECT_EQ(text.Count(), 3u);
    ASSERT_TRUE(WriteStatusFile(path, text, error)) << error;
    EXPECT_EQ(Contents(path), "0 a@x\r\n0 b@x\r\n0 c@x  d@x\r\n");

    const std::pair<std::string, std::pair<int, int>> cases[] = {
        {"1 a\r\n0 b\r\n1 c\n2 d\r\n\r\n", {5, 2}},
        {"1 a\r\n0 b", {2, 1}},
        {"1 " + std::string(298, 'x') + "\r\n", {2, 1}},
        {"", {0, 0}},
    };
    for (const auto& [text, expected] : cases)
    {
        int recipients = -1;
        int delivered = -1;
        ASSERT_TRUE(CountStatusFile(Make(text), recipients, delivered));
        EXPECT_EQ(std::make_pair(recipients, delivered), expected) << text;
    }
    int recipients = -1;
    int delivered = -1;
    EXPECT_FALSE(CountStatusFile(path + ".missing", recipients, delivered));
    EXPECT_EQ(recipients, 0);
}

// Marks are synced to the disk in groups: after `marks` waiting ones, at once for the first of a
// walk or one that comes `age` after the previous sync, and at the close. Each row: the policy,
// the syncs counted after each of five marks, and after the close.
TEST_F(RecipientFileTest, MarksAreSyncedAsThePolicySays)
{
    using std::chrono::hours;
    using std::chrono::milliseconds;
    struct SyncCase
    {
        const char* name;
        RecipientFile::MarkSync sync;
        std::vector<size_t> afterMarks;
        size_t afterClose;
    };
    const SyncCase cases[] = {
        {"only at the close", {64, RecipientFile::kNeverByAge}, {0, 0, 0, 0, 0}, 1},
        {"every mark", {1, hours(1)}, {1, 2, 3, 4, 5}, 5},
        {"every second mark", {2, hours(1)}, {1, 1, 2, 2, 3}, 3},
        {"every third mark, the rest at the close", {3, hours(1)}, {1, 1, 1, 2, 2}, 3},
        {"the age reached at every mark", {64, milliseconds(0)}, {1, 2, 3, 4, 5}, 5},
        {"the default, faster than its age", RecipientFile::kMarkSync, {1, 1, 1, 1, 1}, 2},
    };
    for (const SyncCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = Make("0 a@x\r\n0 b@x\r\n0 c@x\r\n0 d@x\r\n0 e@x\r\n0 f@x\r\n");
        RecipientFile file(c.sync);
        ASSERT_TRUE(file.Open(path));
        std::string address;
        std::vector<size_t> seen;
        while (seen.size() < c.afterMarks.size() && file.NextPending(address))
        {
            ASSERT_TRUE(file.MarkStatus('1'));
            seen.push_back(file.SyncCount());
        }
        EXPECT_EQ(seen, c.afterMarks);
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(file.SyncCount(), c.afterClose);
        EXPECT_EQ(Contents(path), "1 a@x\r\n1 b@x\r\n1 c@x\r\n1 d@x\r\n1 e@x\r\n0 f@x\r\n");
    }
}

// The look-ahead reads the walk's next pending lines without moving it: the walk still returns
// each of them in its turn, and marks made meanwhile land on their own lines.
TEST_F(RecipientFileTest, PeekingAheadLeavesTheWalkWhereItStands)
{
    const std::string path = Make("0 a@x\r\n1 b@x\r\n0 c@x\r\n0\r\n0 d@x\r\n0 e@x");
    RecipientFile file;
    ASSERT_TRUE(file.Open(path));
    std::vector<std::string> ahead;
    file.PeekPending(3, ahead);
    EXPECT_EQ(ahead, (Addresses{"a@x", "c@x", "d@x"}));
    std::string address;
    ASSERT_TRUE(file.NextPending(address));
    EXPECT_EQ(address, "a@x");
    ASSERT_TRUE(file.MarkStatus('1'));
    file.PeekPending(10, ahead);
    EXPECT_EQ(ahead, (Addresses{"c@x", "d@x", "e@x"}));
    Addresses rest;
    while (file.NextPending(address))
    {
        rest.push_back(address);
        if (address == "d@x")
        {
            EXPECT_TRUE(file.MarkStatus('1'));
        }
    }
    EXPECT_EQ(rest, (Addresses{"c@x", "d@x", "e@x"}));
    file.PeekPending(3, ahead);
    EXPECT_TRUE(ahead.empty());
    file.Close();
    EXPECT_EQ(Contents(path), "1 a@x\r\n1 b@x\r\n0 c@x\r\n0\r\n1 d@x\r\n0 e@x");
}

// A resumed job: the count finds where the first pending line is, and a walk opened there
// returns what a walk from the start returns; its marks land on their lines however far into
// the file they are (well past the reader's first blocks).
TEST_F(RecipientFileTest, AWalkStartsWhereTheCountFoundTheFirstPendingLine)
{
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"", 0},
        {"1 a@x\r\n", 7},
        {"0 a@x\r\n", 0},
        {"1 a@x\r\n0\r\n2 c@x\n0 d@x", 16},
        {"1 " + std::string(298, 'x') + "\r\n0 e@x\r\n", 302},
    };
    for (const auto& [text, first] : cases)
    {
        StatusFileCount count;
        std::string error;
        ASSERT_TRUE(CountStatusFile(Make(text), count, error)) << error;
        EXPECT_EQ(count.firstPending, first) << text;
    }

    std::string text;
    constexpr int kLines = 20000; // about 500 KB
    for (int i = 0; i < kLines; ++i)
        text += (i < kLines * 9 / 10 || i % 7 == 0 ? "1 m" : "0 m") + std::to_string(i) +
                "@example.org\r\n";
    const std::string path = Make(text);
    StatusFileCount count;
    std::string error;
    ASSERT_TRUE(CountStatusFile(path, count, error)) << error;
    EXPECT_EQ(count.recipients, kLines);
    const Addresses everyone = Walk(path);
    RecipientFile file;
    ASSERT_TRUE(file.Open(path, count.firstPending));
    Addresses walked;
    std::string address;
    while (file.NextPending(address))
    {
        walked.push_back(address);
        EXPECT_TRUE(file.MarkStatus('1'));
    }
    file.Close();
    EXPECT_EQ(walked, everyone);
    EXPECT_EQ(walked.front(), "m18000@example.org");
    EXPECT_TRUE(Walk(path).empty());
    std::string marked = text;
    for (std::size_t at = 0; at < marked.size(); at = marked.find('\n', at) + 1)
        marked[at] = '1';
    EXPECT_EQ(Contents(path), marked);
}

// The new file's text handed on in pieces, as it is written while the members are read: the
// pieces make the text that is kept whole, and a piece refused fails the text.
TEST_F(RecipientFileTest, ATextHandedOnInPiecesIsTheWholeText)
{
    StatusFileText whole;
    std::string handedOn;
    std::size_t pieces = 0;
    StatusFileText streamed(
        [&](std::string_view piece)
        {
            EXPECT_GE(piece.size(), StatusFileText::kPieceBytes);
            handedOn += piece;
            ++pieces;
            return true;
        });
    for (int i = 0; i < 10000; ++i)
    {
        const std::string address = "member" + std::to_string(i) + "@example.org \t";
        whole.Add(address);
        streamed.Add(address);
    }
    EXPECT_GE(pieces, 3u);
    EXPECT_LT(streamed.Text().size(), StatusFileText::kPieceBytes);
    EXPECT_EQ(handedOn + streamed.Text(), whole.Text());
    EXPECT_EQ(streamed.Count(), whole.Count());
    EXPECT_FALSE(streamed.Failed());
    std::string error;
    EXPECT_FALSE(WriteStatusFile(Make(""), streamed, error));

    StatusFileText refused([](std::string_view) { return false; });
    for (int i = 0; i < 5000; ++i)
        refused.Add("member" + std::to_string(i) + "@example.org");
    EXPECT_TRUE(refused.Failed());
}

#ifndef _WIN32 // symbolic links and permission bits as a co-user of the outbox uses them
// A co-user with write access to the outbox puts a link where the status file is expected: the
// walk and the count refuse it, and writing a new status file replaces the link, never the file
// it points to.
TEST_F(RecipientFileTest, ALinkInPlaceOfTheStatusFileIsNeverFollowed)
{
    const std::string dir = testsupport::MakeTempDir("dbtrap");
    const testsupport::LinkTrap trap(dir);
    const std::string path = dir + "17.db";

    ASSERT_TRUE(trap.PlantAt(path));
    RecipientFile file;
    EXPECT_FALSE(file.Open(path));
    EXPECT_NE(file.LastError().find("symbolic link"), std::string::npos) << file.LastError();
    int recipients = -1;
    int delivered = -1;
    std::string error;
    EXPECT_FALSE(CountStatusFile(path, recipients, delivered, error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_TRUE(trap.Untouched());

    ASSERT_TRUE(WriteStatusFile(path, {"a@x"}, error)) << error;
    EXPECT_FALSE(testsupport::LinkTrap::IsLink(path));
    EXPECT_EQ(Contents(path), "0 a@x\r\n");
    EXPECT_TRUE(trap.Untouched());
}
#endif

} // namespace
