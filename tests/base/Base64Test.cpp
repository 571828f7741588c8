#include <gtest/gtest.h>

#include <string>

#include "base/Base64.h"

// The text functions the list passwords and the SMTP login use: RFC 4648's vectors both ways,
// and the codec's lenient reading of what mail software writes.
TEST(Base64Text, EncodesAndDecodesWholeTexts)
{
    struct Case
    {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("a\0b", 3), "YQBi"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(base64::Encode(c.bytes), c.text) << c.text;
        EXPECT_EQ(base64::Decode(c.text), c.bytes) << c.text;
    }
    // Line breaks and blanks are dropped, an unpadded tail gives its whole bytes, the eighth
    // bit of a character is ignored.
    EXPECT_EQ(base64::Decode("Zm9v\r\nYmFy \t"), "foobar");
    EXPECT_EQ(base64::Decode("Zm9vYg"), "foob");
    EXPECT_EQ(base64::Decode("\xdam9v"), "foo");
    EXPECT_EQ(base64::Decode("VXNlcm5hbWU6"), "Username:");
}
