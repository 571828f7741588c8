#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/Files.h"
#include "recipients/RecipientFile.h"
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

} // namespace
