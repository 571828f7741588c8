#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mime/Base64Lines.h"
#include "mime/CBase64Codec.h"
#include "mime/CFileBodyCache.h"
#include "mime/MessageWalk.h"
#include "support/TestPaths.h"

#include "MessageShapes.h"

namespace
{

std::string WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bytes of every value, in an order that differs from piece to piece.
std::string Bytes(std::size_t n, unsigned seed)
{
    std::string bytes(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : bytes)
    {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return bytes;
}

// The body as the codec gives it, cut into lines of 76 characters, each ended by CR LF.
std::string Reference(const std::string& bytes)
{
    CBase64Codec codec;
    codec.Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<std::uint32_t>(bytes.size()));
    const std::string text(codec.GetEncoded(), codec.GetEncodedLength());
    std::string lines;
    for (std::size_t pos = 0; pos < text.size(); pos += 76)
        lines += text.substr(pos, 76) + "\r\n";
    return lines;
}

// Sizes around the line length, the three-byte groups and the file reader's piece
// (4096 lines of 57 bytes).
const std::size_t kSizes[] = {0,
                              1,
                              2,
                              3,
                              56,
                              57,
                              58,
                              113,
                              114,
                              117,
                              4096 * 57 - 1,
                              4096 * 57,
                              4096 * 57 + 1,
                              2 * 4096 * 57 + 58};

} // namespace

TEST(Base64Lines, MatchesTheCodecCutIntoLines)
{
    for (const std::size_t n : kSizes)
    {
        const std::string bytes = Bytes(n, static_cast<unsigned>(n));
        std::string out = "kept";
        AppendBase64Lines(reinterpret_cast<const unsigned char*>(bytes.data()), n, out);
        EXPECT_EQ(out, "kept" + Reference(bytes)) << n;
        EXPECT_EQ(Base64LinesSize(n), out.size() - 4) << n;
    }
}

TEST(Base64Lines, PiecesOfWholeLinesJoinIntoTheSameBody)
{
    const std::string bytes = Bytes(10 * 57 + 20, 7);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (const std::size_t piece : {std::size_t{57}, std::size_t{3 * 57}, std::size_t{8 * 57}})
    {
        std::string out;
        for (std::size_t pos = 0; pos < bytes.size(); pos += piece)
            AppendBase64Lines(data + pos, std::min(piece, bytes.size() - pos), out);
        EXPECT_EQ(out, Reference(bytes)) << piece;
    }
}

TEST(FileBodyCache, EncodedFileEqualsTheWholeFileEncoded)
{
    const std::string dir = testsupport::MakeTempDir("filebody");
    for (const std::size_t n : kSizes)
    {
        const std::string bytes = Bytes(n, static_cast<unsigned>(n) + 1);
        platform::FileStamp stamp;
        const FileBody body = EncodeFileBody(WriteFile(dir + "f.bin", bytes), stamp);
        ASSERT_NE(body, nullptr) << n;
        EXPECT_EQ(*body, Reference(bytes)) << n;
        EXPECT_EQ(stamp.size, n);
    }
    platform::FileStamp stamp;
    EXPECT_EQ(EncodeFileBody(dir + "missing.bin", stamp), nullptr);
}

TEST(FileBodyCache, AFileIsEncodedOnceWhileItStaysTheSame)
{
    const std::string dir = testsupport::MakeTempDir("filebody-once");
    const std::string path = WriteFile(dir + "a.bin", Bytes(5000, 1));
    const std::string other = WriteFile(dir + "b.bin", Bytes(70, 2));
    CFileBodyCache cache;
    const FileBody first = cache.Get(path);
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(cache.Get(path), first); // the same text, not a copy
    ASSERT_NE(cache.Get(other), nullptr);
    EXPECT_EQ(*cache.Get(other), Reference(Bytes(70, 2)));
    EXPECT_EQ(cache.EncodeCount(), 2u);
}

// What the file does between two deliveries, and what the next delivery must send.
TEST(FileBodyCache, AChangedFileIsEncodedAgainAndAVanishedOneFails)
{
    const std::string dir = testsupport::MakeTempDir("filebody-change");
    const std::string path = dir + "f.bin";
    namespace fs = std::filesystem;
    const struct
    {
        const char* change;
        std::function<void()> apply;
        std::string expected; // the bytes the next body must carry; empty: no body
    } cases[] = {
        {"grown", [&] { WriteFile(path, Bytes(200, 1)); }, Bytes(200, 1)},
        {"same size, new contents, new time",
         [&]
         {
             WriteFile(path, Bytes(200, 2));
             fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
         },
         Bytes(200, 2)},
        {"emptied", [&] { WriteFile(path, ""); }, ""},
        {"removed", [&] { fs::remove(path); }, "-"},
        {"back again", [&] { WriteFile(path, Bytes(90, 3)); }, Bytes(90, 3)},
    };
    WriteFile(path, Bytes(100, 0));
    CFileBodyCache cache;
    const FileBody held = cache.Get(path);
    ASSERT_NE(held, nullptr);
    const std::string heldText = *held;
    for (const auto& c : cases)
    {
        c.apply();
        const FileBody body = cache.Get(path);
        if (c.expected == "-")
        {
            EXPECT_EQ(body, nullptr) << c.change;
            continue;
        }
        ASSERT_NE(body, nullptr) << c.change;
        EXPECT_EQ(*body, Reference(c.expected)) << c.change;
        EXPECT_EQ(cache.Get(path), body) << c.change; // and reused until the next change
    }
    // A body handed out before the changes is still whole.
    EXPECT_EQ(*held, heldText);
}

// The golden message, sent twice from one cache as a run sends it to two members: the same
// bytes as rendered without a cache, the files read once.
TEST(FileBodyCache, MessagesFromTheCacheMatchTheGolden)
{
    shapes::Content c;
    c.subject = "Golden";
    c.text = "Plain text.\n.A line that starts with a dot.\n";
    c.html = "<html><body><p>Caf\xe9 <img src=\"cid:dot.gif@parlendo\"></p>\n.dot</body></html>";
    c.inlines = {{"golden/dot.gif", "image/gif", "dot.gif@parlendo"}};
    c.attachments = {"golden/notes.txt"};
    const std::string golden = ReadFile("golden/html_inline_file.eml");
    CFileBodyCache cache;
    for (int member = 0; member < 2; ++member)
    {
        CMailMessage m(shapes::FixedServices());
        shapes::Build(m, c);
        shapes::UseFileCache(m.m_rootPart, &cache);
        std::string wire;
        ASSERT_TRUE(RenderMessage(m, wire));
        EXPECT_EQ(wire, golden) << member;
    }
    EXPECT_EQ(cache.EncodeCount(), 2u);
}

// The large body reaches the sink as the cache's own text, in one piece.
TEST(FileBodyCache, TheBodyIsHandedOnWithoutACopy)
{
    const std::string dir = testsupport::MakeTempDir("filebody-copy");
    CFileBodyCache cache;
    CMailBodyPart parent("P");
    CMailBodyPart file("F");
    ASSERT_TRUE(file.AttachFile(WriteFile(dir + "big.bin", Bytes(300000, 4))));
    file.UseFileCache(&cache);
    CMailBodyPart* part = parent.GetChild(parent.AddChild(file));
    const std::string* seen = nullptr;
    ASSERT_TRUE(part->SendBody(
        [&seen](const std::string& piece)
        {
            seen = &piece;
            return true;
        }));
    EXPECT_EQ(seen, cache.Get(dir + "big.bin").get());
}
