#include <gtest/gtest.h>

#include <filesystem>

#include "parlendo/CToolLog.h"
#include "support/TestFiles.h"

#include "CJobDataDir.h"

namespace
{

platform::LocalTime At(int day, int hour)
{
    platform::LocalTime time;
    time.year = 2027;
    time.month = 1;
    time.day = day;
    time.hour = hour;
    time.minute = 5;
    time.second = 9;
    return time;
}

TEST(ToolLogTest, LinesGoIntoTheDaysFileOfSendsRunLog)
{
    const CJobDataDir dir("tool_log_lines");
    platform::LocalTime now = At(5, 9);
    CToolLog log(dir.DataDir(), "parlendo returns", [&now] { return now; });
    dir.Write("logs/05 Jan 2027.txt", "a line of send's\r\n");
    ASSERT_TRUE(log.AddLines({"bounced: ann@example.org", "line\nbreak\tand tab"}))
        << log.LastError();
    now = At(6, 0);
    ASSERT_TRUE(log.Add("next day"));
    EXPECT_EQ(testsupport::ReadAll(dir.Path("logs/05 Jan 2027.txt")),
              "a line of send's\r\n"
              "09:05:09 parlendo returns: bounced: ann@example.org\r\n"
              "09:05:09 parlendo returns: line break and tab\r\n");
    EXPECT_EQ(testsupport::ReadAll(dir.Path("logs/06 Jan 2027.txt")),
              "00:05:09 parlendo returns: next day\r\n");
}

TEST(ToolLogTest, AFileThatCannotBeWrittenSaysSo)
{
    const CJobDataDir dir("tool_log_refused");
    std::filesystem::remove_all(dir.Path("logs"));
    CToolLog log(dir.DataDir(), "parlendo serve", [] { return At(5, 9); });
    EXPECT_FALSE(log.Add("lost"));
    EXPECT_NE(log.LastError().find(dir.Path("logs/05 Jan 2027.txt")), std::string::npos)
        << log.LastError();
    // Never through a link put in the file's place.
    std::filesystem::create_directories(dir.Path("logs"));
    dir.Write("elsewhere.txt", "");
    std::filesystem::create_symlink(dir.Path("elsewhere.txt"), dir.Path("logs/05 Jan 2027.txt"));
    EXPECT_FALSE(log.Add("through a link"));
    EXPECT_EQ(testsupport::ReadAll(dir.Path("elsewhere.txt")), "");
}

} // namespace
