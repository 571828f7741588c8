#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/Browser.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

namespace
{

// Sets an environment variable for the life of the object, then puts the old value back.
class CScopedEnv
{
public:
    CScopedEnv(const char* name, const char* value) : m_strName(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~CScopedEnv()
    {
        if (m_old)
            ::setenv(m_strName.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_strName.c_str());
    }
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

private:
    std::string m_strName;
    std::optional<std::string> m_old;
};

} // namespace

TEST(OpenInBrowserTest, HeadlessMachineHasNoBrowser)
{
    const CScopedEnv display("DISPLAY", nullptr);
    const CScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_FALSE(platform::OpenInBrowser("https://example.org/authorize"));
}

// The address reaches the opener as one argument, never through a shell; only web addresses are
// handed over.
TEST(OpenInBrowserTest, HandsTheAddressToTheOpenerAsOneArgument)
{
    const std::string dir = testsupport::MakeTempDir("browser_open");
    const std::string opener = dir + "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << dir << "args'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const CScopedEnv path("PATH", (dir + ":/usr/bin:/bin").c_str());
    const CScopedEnv display("DISPLAY", ":99");

    const std::string url = "https://example.org/a?b=1&c=$(touch " + dir + "ran);'x";
    ASSERT_TRUE(platform::OpenInBrowser(url));
    EXPECT_EQ(testsupport::ReadAll(dir + "args"), url + "|");
    EXPECT_FALSE(std::filesystem::exists(dir + "ran"));

    EXPECT_FALSE(platform::OpenInBrowser("file:///etc/passwd"));
}
