#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/TextPieces.h"
#include "platform/RegularFile.h"
#include "recipients/CStatusPieceReader.h"
#include "support/TestPaths.h"

namespace
{

// A piece as the block reader gives it, or as the byte-wise reader reads it.
struct Piece
{
    std::string first; // the first character as base::ReadTextPiece reads it ("\n" for CR LF)
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool atEnd = false;
    bool operator==(const Piece&) const = default;
};

void PrintTo(const Piece& p, std::ostream* out)
{
    *out << "{" << testing::PrintToString(p.first) << " " << p.start << ".." << p.end
         << (p.atEnd ? " at end" : "") << "}";
}

// The reference: base::ReadTextPiece a byte at a time over the text, as the walk read it before.
std::vector<Piece> ByteWise(const std::string& text)
{
    std::vector<Piece> pieces;
    base::StringByteSource source{text};
    std::string piece;
    bool atEnd = false;
    while (!atEnd)
    {
        const std::size_t start = source.pos;
        if (!base::ReadTextPiece(source, CStatusPieceReader::kMaxPieceChars, piece, atEnd))
            break;
        pieces.push_back({piece.substr(0, 1), start, source.pos, atEnd});
    }
    return pieces;
}

std::vector<Piece> Blockwise(CStatusPieceReader& reader)
{
    std::vector<Piece> pieces;
    CStatusPieceReader::Piece piece;
    while (reader.Next(piece))
    {
        // The bytes as the file holds them: a piece that is a bare CR LF reads as "\n".
        const std::string first = piece.bytes.substr(0, 2) == "\r\n"
                                      ? std::string("\n")
                                      : std::string(piece.bytes.substr(0, 1));
        pieces.push_back({first, piece.start, piece.end, piece.atEnd});
        EXPECT_EQ(piece.bytes.size(), piece.end - piece.start);
        if (piece.atEnd)
            break;
    }
    return pieces;
}

std::vector<Piece> FromFile(const std::string& text)
{
    const std::string path = testsupport::MakeTempDir("pieces") + "17.db";
    std::ofstream(path, std::ios::binary) << text;
    std::string error;
    const platform::FilePtr file =
        platform::OpenRegularFile(path, platform::FileAccess::Read, error);
    EXPECT_TRUE(file) << error;
    if (!file)
        return {};
    CStatusPieceReader reader(file.get());
    std::vector<Piece> pieces = Blockwise(reader);
    EXPECT_FALSE(reader.Failed());
    return pieces;
}

std::vector<Piece> FromText(const std::string& text)
{
    CStatusPieceReader reader{std::string_view(text)};
    return Blockwise(reader);
}

} // namespace

// Every way a line can end or be too long: the pieces, their offsets and the end come out as
// the byte-wise reader finds them, from a file and from a text in memory.
TEST(StatusPieceReader, ReadsThePiecesOfTheByteWiseReader)
{
    const std::string cases[] = {
        "",
        "0 a@x\r\n1 b@x\r\n",
        "0 a@x\n1 b@x",
        "0 a@x\r\n\r\n\n0 c@x\r",
        "0 lone\rcr\r\n0 x\r\r\n",
        "\r",
        "\xEF\xBB\xBF"
        "0 bom@x\r\n",
        "0 " + std::string(255, 'a') + "\r\n",  // 257 characters and CR LF: one piece
        "0 " + std::string(256, 'a') + "\r\n",  // 258 and CR LF
        "0 " + std::string(257, 'a') + "\r\n",  // 259 and CR LF: the line end is a piece
        "0 " + std::string(257, 'a') + "\n",    // 259 and LF
        "0 " + std::string(258, 'a') + "\n",    // 260 and LF
        "0 " + std::string(257, 'a') + "\r",    // 259, then a CR at the end
        "0 " + std::string(298, 'a') + "\r\n0", // 300 and a pending piece after it
        std::string(1000, 'x'),
        "0 " + std::string(256, 'a') + "\r" + std::string(5, 'b') + "\r\n",
    };
    for (const std::string& text : cases)
    {
        SCOPED_TRACE(testing::PrintToString(text.substr(0, 40)) + " of " +
                     std::to_string(text.size()));
        const std::vector<Piece> expected = ByteWise(text);
        EXPECT_EQ(FromText(text), expected);
        EXPECT_EQ(FromFile(text), expected);
    }
}

// Lines of every length across the reader's 64 KiB blocks: no piece is lost, doubled or cut
// at a block's edge.
TEST(StatusPieceReader, PiecesStraddleTheBlocks)
{
    std::mt19937 random(29);
    std::uniform_int_distribution<int> length(0, 320);
    std::uniform_int_distribution<int> ending(0, 3);
    std::string text;
    while (text.size() < 300 * 1024)
    {
        text += "0 " + std::string(static_cast<std::size_t>(length(random)), 'm');
        const char* const ends[] = {"\r\n", "\n", "\r", ""};
        text += ends[ending(random)];
    }
    EXPECT_EQ(FromFile(text), ByteWise(text));
}

// A walk that starts where an earlier reading found a piece goes on as that reading did.
TEST(StatusPieceReader, GoesOnFromAPieceFoundBefore)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += (i % 3 == 0 ? "1 m" : "0 m") + std::to_string(i) + "@example.org\r\n";
    const std::vector<Piece> all = ByteWise(text);
    const std::string path = testsupport::MakeTempDir("pieces") + "17.db";
    std::ofstream(path, std::ios::binary) << text;
    std::string error;
    const platform::FilePtr file =
        platform::OpenRegularFile(path, platform::FileAccess::Read, error);
    ASSERT_TRUE(file) << error;
    for (const std::size_t from : {std::size_t(0), std::size_t(1), all.size() / 2, all.size() - 1})
    {
        CStatusPieceReader reader(file.get());
        ASSERT_TRUE(reader.Seek(all[from].start));
        EXPECT_EQ(Blockwise(reader), std::vector<Piece>(all.begin() + from, all.end())) << from;
    }
}
