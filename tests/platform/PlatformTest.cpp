#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Uuid.h"

TEST(Uuid, IsLowercaseVersion4AndDiffersEachTime)
{
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i)
    {
        const std::string id = platform::NewUuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Clock, EnglishNamesWhateverTheLocale)
{
    EXPECT_STREQ(platform::EnglishDayAbbrev(0), "Sun");
    EXPECT_STREQ(platform::EnglishDayAbbrev(6), "Sat");
    EXPECT_STREQ(platform::EnglishMonthAbbrev(1), "Jan");
    EXPECT_STREQ(platform::EnglishMonthAbbrev(12), "Dec");
}

#ifndef _WIN32 // the zone comes from TZ through the C library on POSIX only
TEST(Clock, ZoneBiasFollowsTheEnvironment)
{
    // The bias includes daylight saving: a summer date in Central Europe is two hours ahead.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const platform::LocalTime now = platform::LocalNow();
    EXPECT_TRUE(now.biasMinutes == -60 || now.biasMinutes == -120) << now.biasMinutes;
    setenv("TZ", "IST-5:30", 1);
    tzset();
    EXPECT_EQ(platform::LocalNow().biasMinutes, -330);
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(platform::LocalNow().biasMinutes, 0);
}
#endif

TEST(Files, StatusAndWholeRead)
{
    const std::string path = testing::TempDir() + "platform_read.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string("a\r\nb\0c", 6);
    }
    platform::FileStatus status;
    ASSERT_TRUE(platform::GetFileStatus(path, status));
    EXPECT_EQ(status.size, 6u);
    EXPECT_FALSE(status.isDirectory);
    std::string contents;
    ASSERT_TRUE(platform::ReadWholeFile(path, contents));
    EXPECT_EQ(contents, std::string("a\r\nb\0c", 6));
    std::remove(path.c_str());
    EXPECT_FALSE(platform::GetFileStatus(path, status));
    EXPECT_FALSE(platform::ReadWholeFile(path, contents));
    EXPECT_FALSE(platform::GetFileStatus("", status));
}
