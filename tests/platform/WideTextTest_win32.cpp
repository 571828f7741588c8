#include <gtest/gtest.h>

#include <string>

#include "platform/WideText.h"

namespace
{

// Charsets beyond UTF-8 and windows-1252 go through the system's code pages.
TEST(WideTextWindows, ConvertsOtherCharsetsWithTheirCodePage)
{
    EXPECT_EQ(platform::WideTextFrom("\xb1\xb9", "iso-8859-2"), u"\u0105\u0161");
    EXPECT_EQ(platform::WideTextFrom("\x8a\xe8", "windows-1250"), u"\u0160\u010d");
    EXPECT_EQ(platform::WideTextFrom("\xc1\xd2", "koi8-r"), u"\u0430\u0440");
}

} // namespace
