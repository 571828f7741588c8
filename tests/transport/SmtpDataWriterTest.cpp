// The message text on its way: DATA's writes and end-of-data mark, and BDAT's chunks of the
// text as it is. No I/O: the sinks keep what would be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/CBdatChunks.h"
#include "transport/CSmtpDataWriter.h"

namespace
{

// A DATA writer whose writes are kept, one entry per write.
struct Data
{
    std::vector<std::string> writes;
    bool fails = false;
    CSmtpDataWriter writer{[this](std::string_view text)
                           {
                               writes.emplace_back(text);
                               return !fails;
                           }};
};

} // namespace

TEST(SmtpDataWriter, TheEndOfDataMarkEndsTheLastLine)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> pieces;
        const char* following;
        const char* written;
    };
    const Case cases[] = {
        {"small pieces in one write",
         {"Subject: x\r\n", "\r\n", "Hi\r\n"},
         "",
         "Subject: x\r\n\r\nHi\r\n.\r\n"},
        {"a last line without its end",
         {"Subject: x\r\n\r\n", "Hi"},
         "",
         "Subject: x\r\n\r\nHi\r\n.\r\n"},
        {"the next envelope behind the mark",
         {"Hi\r\n"},
         "MAIL FROM:<list@example.org>\r\n",
         "Hi\r\n.\r\nMAIL FROM:<list@example.org>\r\n"},
        {"nothing", {}, "", "\r\n.\r\n"},
    };
    for (const Case& c : cases)
    {
        Data data;
        data.writer.Start();
        for (const std::string& piece : c.pieces)
            EXPECT_TRUE(data.writer.Add(piece)) << c.name;
        EXPECT_TRUE(data.writes.empty()) << c.name;
        data.writer.Mark(c.following);
        EXPECT_TRUE(data.writer.Flush()) << c.name;
        EXPECT_EQ(data.writes, std::vector<std::string>{c.written}) << c.name;
    }
}

// What does not fit the gathering goes out first; a piece larger than it goes as it is.
TEST(SmtpDataWriter, LargePiecesAreStreamed)
{
    const std::string large(CSmtpDataWriter::kCoalesceBytes + 1, 'x');
    const std::string fits(CSmtpDataWriter::kCoalesceBytes - 3, 'y');
    Data data;
    data.writer.Start();
    ASSERT_TRUE(data.writer.Add("head\r\n"));
    ASSERT_TRUE(data.writer.Add(large));
    ASSERT_TRUE(data.writer.Add(fits));
    ASSERT_TRUE(data.writer.Add("tail\r\n"));
    data.writer.Mark();
    ASSERT_TRUE(data.writer.Flush());
    EXPECT_EQ(data.writes, (std::vector<std::string>{"head\r\n", large, fits, "tail\r\n.\r\n"}));
}

// A write that fails fails the piece; what is discarded, or held from another message before
// Start, never goes out.
TEST(SmtpDataWriter, FailuresAndDiscardedText)
{
    Data data;
    data.fails = true;
    data.writer.Start();
    EXPECT_FALSE(data.writer.Add(std::string(CSmtpDataWriter::kCoalesceBytes + 1, 'x')));

    Data discarded;
    discarded.writer.Start();
    ASSERT_TRUE(discarded.writer.Add("a secret half\r\n"));
    discarded.writer.Discard();
    EXPECT_TRUE(discarded.writer.Flush());
    EXPECT_TRUE(discarded.writes.empty());

    ASSERT_TRUE(discarded.writer.Add("first\r\n"));
    discarded.writer.Start();
    ASSERT_TRUE(discarded.writer.Add("second"));
    discarded.writer.Mark();
    ASSERT_TRUE(discarded.writer.Flush());
    EXPECT_EQ(discarded.writes, std::vector<std::string>{"second\r\n.\r\n"});
}

// BDAT carries the text as it is: the dot that transparency put in front of a line beginning
// with one goes, wherever the pieces are cut, and the last line is ended.
TEST(BdatChunks, TheTextAsItIs)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> pieces;
        const char* carried;
    };
    const Case cases[] = {
        {"lines beginning with a dot", {"..a\r\nb.c\r\n..\r\n"}, ".a\r\nb.c\r\n.\r\n"},
        {"a line's dot in the next piece", {"x\r\n", "..y\r\n"}, "x\r\n.y\r\n"},
        {"the first piece begins a line", {"..z"}, ".z\r\n"},
        {"a line end cut between pieces", {"a\r", "\n"}, "a\r\n"},
        {"a last line without its end", {"a\r\nb"}, "a\r\nb\r\n"},
        {"nothing", {}, "\r\n"},
    };
    for (const Case& c : cases)
    {
        CBdatChunks text([](std::string) { return false; });
        for (const std::string& piece : c.pieces)
            EXPECT_TRUE(text.Add(piece)) << c.name;
        text.Finish();
        EXPECT_EQ(text.Take(), c.carried) << c.name;
    }
}

// A piece larger than a chunk is cut into full chunks as it fills them; the rest waits for
// the last chunk. A chunk that cannot be written stops the text.
TEST(BdatChunks, ChunksAreNeverLargerThanTheLimit)
{
    std::vector<std::size_t> full;
    CBdatChunks text(
        [&full](std::string chunk)
        {
            full.push_back(chunk.size());
            return true;
        });
    ASSERT_TRUE(text.Add(std::string(CBdatChunks::kChunkBytes / 2, 'a')));
    ASSERT_TRUE(text.Add(std::string(2 * CBdatChunks::kChunkBytes, 'b')));
    EXPECT_EQ(full, (std::vector<std::size_t>{CBdatChunks::kChunkBytes, CBdatChunks::kChunkBytes}));
    text.Finish();
    EXPECT_EQ(text.Take().size(), CBdatChunks::kChunkBytes / 2 + 2);

    CBdatChunks refused([](std::string) { return false; });
    EXPECT_FALSE(refused.Add(std::string(CBdatChunks::kChunkBytes, 'c')));
}
