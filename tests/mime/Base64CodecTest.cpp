#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mime/CBase64Codec.h"

namespace
{

std::string Encoded(const std::string& bytes)
{
    CBase64Codec codec;
    codec.Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<std::uint32_t>(bytes.size()));
    return std::string(codec.GetEncoded(), codec.GetEncodedLength());
}

} // namespace

TEST(Base64Codec, EncodesWithPadding)
{
    struct Case
    {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {"Many", "TWFueQ=="},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {std::string("\xfb\xef\xbe", 3), "++++"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encoded(c.in), c.out) << c.in;
}

TEST(Base64Codec, FiftySevenBytesGiveOneLineOfSeventySix)
{
    const std::string text = Encoded(std::string(57, 'x'));
    EXPECT_EQ(text.size(), 76u);
    EXPECT_EQ(text.find_first_of("\r\n="), std::string::npos);
}

TEST(Base64Codec, BuffersGrowInWholeStepsAndAlwaysExceedTheData)
{
    CBase64Codec codec;
    const std::vector<unsigned char> data(4096, 0x41);
    codec.Encode(data.data(), 4096);
    EXPECT_EQ(codec.GetDecodedCapacity(), 8192u);
    EXPECT_EQ(codec.GetEncodedCapacity(), 12288u);
    EXPECT_EQ(codec.GetEncodedLength(), 5464u);
    EXPECT_EQ(codec.GetEncoded()[5464], '\0');

    // A smaller call reuses the buffers and clears them.
    codec.Encode("Ma");
    EXPECT_EQ(codec.GetDecodedCapacity(), 8192u);
    EXPECT_STREQ(codec.GetEncoded(), "TWE=");
    EXPECT_EQ(codec.GetEncoded()[5], '\0');
    EXPECT_EQ(codec.GetEncoded()[5463], '\0');
    EXPECT_EQ(codec.GetDecoded()[2], 0);
    EXPECT_EQ(codec.GetDecoded()[4095], 0);

    // Empty input still leaves readable, zero-terminated buffers.
    CBase64Codec fresh;
    fresh.Encode("");
    ASSERT_NE(fresh.GetEncoded(), nullptr);
    ASSERT_NE(fresh.GetDecoded(), nullptr);
    EXPECT_STREQ(fresh.GetEncoded(), "");
    EXPECT_EQ(fresh.GetEncodedCapacity(), 4096u);
    CBase64Codec empty;
    empty.Decode("");
    ASSERT_NE(empty.GetDecoded(), nullptr);
    EXPECT_EQ(empty.GetDecoded()[0], 0);
    EXPECT_EQ(empty.GetDecodedLength(), 0u);
}

TEST(Base64Codec, DecodingTable)
{
    const struct
    {
        unsigned char byte, entry;
    } cases[] = {{'A', 0},   {'Z', 25},      {'a', 26},       {'z', 51},
                 {'0', 52},  {'9', 61},      {'+', 62},       {'/', 63},
                 {'=', 255}, {'A' + 128, 0}, {'/' + 128, 63}, {'=' + 128, 255},
                 {'!', 254}, {0, 254},       {255, 254},      {'-', 254}};
    for (const auto& c : cases)
        EXPECT_EQ(CBase64Codec::DecodingEntry(c.byte), c.entry) << int(c.byte);
}

TEST(Base64Codec, DecodesSkippingLayoutBytes)
{
    struct Case
    {
        const char* in;
        std::string out;
        std::uint32_t length;
    };
    const Case cases[] = {
        {"TWFu", "Man", 3},
        {"TWFueQ==", "Many", 4},
        {"TWFueWE=", "Manya", 5},
        {"TW Fu\r\neQ\t==\r\n", "Many", 4},
        {"\x07TWFu\x0b\x0c", "Man", 3},
        {"T\xd7"
         "Fu",
         "Man", 3},              // top bit set on 'W'
        {"TWFueQ", "Many", 4},   // unpadded tail of two
        {"TWFueWE", "Manya", 5}, // unpadded tail of three
    };
    for (const auto& c : cases)
    {
        CBase64Codec codec;
        codec.Decode(c.in);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(codec.GetDecoded())), c.out) << c.in;
        EXPECT_EQ(codec.GetDecodedLength(), c.length) << c.in;
        EXPECT_EQ(codec.GetDecoded()[codec.GetDecodedLength()], 0) << c.in;
    }
}

TEST(Base64Codec, MalformedInputDecodesByFixedRules)
{
    // '!' is outside the alphabet and decodes as '+' (62); '=' in the first two places as '/'.
    CBase64Codec a, b;
    a.Decode("!!!!");
    b.Decode("++++");
    EXPECT_EQ(std::memcmp(a.GetDecoded(), b.GetDecoded(), 3), 0);
    a.Decode("==AA");
    b.Decode("//AA");
    EXPECT_EQ(std::memcmp(a.GetDecoded(), b.GetDecoded(), 3), 0);
}

TEST(Base64Codec, RoundTripsEveryByteAndReusesOwnBuffers)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    CBase64Codec codec;
    codec.Encode(reinterpret_cast<const unsigned char*>(all.data()), 256);
    // Decoding the codec's own encoded text must not be spoiled by clearing the buffers.
    codec.Decode(reinterpret_cast<const unsigned char*>(codec.GetEncoded()),
                 codec.GetEncodedLength());
    ASSERT_EQ(codec.GetDecodedLength(), 256u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(codec.GetDecoded()), 256), all);
}

TEST(Base64Codec, NullTextLeavesTheCodecUnchanged)
{
    CBase64Codec codec;
    codec.Encode("Man");
    codec.Encode(static_cast<const char*>(nullptr));
    codec.Decode(static_cast<const char*>(nullptr));
    EXPECT_STREQ(codec.GetEncoded(), "TWFu");
}
