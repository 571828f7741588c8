#include <gtest/gtest.h>

#include "platform/Browser.h"

TEST(OpenInBrowserWindows, OnlyWebAddressesAreOpened)
{
    EXPECT_FALSE(platform::OpenInBrowser("file:///C:/Windows/win.ini"));
    EXPECT_FALSE(platform::OpenInBrowser("C:\\Windows\\notepad.exe"));
}
