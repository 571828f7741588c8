#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "config/SuiteSettings.h"
#include "platform/SettingsLocation.h"
#include "support/TestPaths.h"

namespace
{

TEST(SuiteSettings, ReadsDataDirAndDbLink)
{
    const std::string dir = testsupport::MakeTempDir("suite");
    const std::string path = dir + "Parlendo.ini";
    std::ofstream(path, std::ios::binary)
        << "[VESK]\r\nDATADIR=/srv/data/\r\nDBLINK=DRIVER=SQLite3;Database=/x.db\r\n";
    SuiteSettings settings;
    std::string error;
    ASSERT_TRUE(LoadSuiteSettings(path, settings, error));
    EXPECT_EQ(settings.m_strDataDir, "/srv/data/");
    EXPECT_EQ(settings.m_strDbLink, "DRIVER=SQLite3;Database=/x.db");

    EXPECT_FALSE(LoadSuiteSettings(dir + "missing.ini", settings, error));
    EXPECT_EQ(settings.m_strDataDir, "");
    EXPECT_FALSE(error.empty());
}

#ifndef _WIN32 // the POSIX search order; Windows has its own directory
TEST(SuiteSettings, PathComesFromOptionThenEnvironmentThenEtc)
{
    setenv("PARLENDO_INI", "/env/P.ini", 1);
    EXPECT_EQ(platform::SuiteSettingsPath("/opt/P.ini"), "/opt/P.ini");
    EXPECT_EQ(platform::SuiteSettingsPath(""), "/env/P.ini");
    setenv("PARLENDO_INI", "", 1);
    EXPECT_EQ(platform::SuiteSettingsPath(""), "/etc/Parlendo.ini");
    unsetenv("PARLENDO_INI");
    EXPECT_EQ(platform::SuiteSettingsPath(""), "/etc/Parlendo.ini");
}
#endif

} // namespace
