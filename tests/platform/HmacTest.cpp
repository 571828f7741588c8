#include <gtest/gtest.h>

#include <string>

#include "platform/Hmac.h"

namespace
{

std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string Bytes(std::size_t count, char byte)
{
    return std::string(count, byte);
}

} // namespace

// The test cases of RFC 4231 section 4 for HMAC-SHA-256 (case 5 is compared on its first 128
// bits, as the RFC gives it), and an empty key with empty data.
TEST(HmacSha256, MatchesTheTestVectorsOfRfc4231)
{
    std::string key4;
    for (char b = 0x01; b <= 0x19; ++b)
        key4 += b;
    struct Case
    {
        std::string key;
        std::string data;
        const char* expected; // hex; a prefix of the MAC for a truncated case
    };
    const Case cases[] = {
        {Bytes(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, '\xaa'), Bytes(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, Bytes(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Bytes(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {Bytes(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Bytes(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        std::string mac = "old";
        ASSERT_TRUE(platform::HmacSha256(c.key, c.data, mac));
        ASSERT_EQ(mac.size(), platform::kSha256Bytes);
        const std::string hex = Hex(mac);
        EXPECT_EQ(hex.substr(0, std::string(c.expected).size()), c.expected);
    }
}
