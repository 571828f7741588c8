#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "config/JobPaths.h"

namespace
{

TEST(CommandLine, JobPathIsTheUpperCasedRestAfterSendExe)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\"C:\\Programs\\Suite\\send.exe\" D:\\Data\\outbox\\17.job", "D:\\DATA\\OUTBOX\\17.JOB"},
        {"C:\\SEND.EXE.OLD\\send.exe x.job", ".OLD\\SEND.EXE X.JOB"},
        {"\"C:\\P\\send.exe\" \"D:\\My Data\\outbox\\17.job\"", "D:\\MY DATA\\OUTBOX\\17.JOB"},
        {"send.exe \t\r\n", ""},
        {"SeNd.ExE\tjob.JOB\n", "JOB.JOB"},
    };
    for (const auto& [line, expected] : cases)
    {
        std::string path = "unchanged";
        EXPECT_TRUE(JobPathFromCommandLine(line, path)) << line;
        EXPECT_EQ(path, expected) << line;
    }
    std::string path;
    EXPECT_FALSE(JobPathFromCommandLine("C:\\Programs\\mailer.exe D:\\17.job", path));
    EXPECT_FALSE(JobPathFromCommandLine("C:\\send.ex D:\\17.job", path));
}

TEST(CommandLine, JobIdMustBeAPlainFileName)
{
    for (const char* good : {"17", "job-2003.a", "..x"})
    {
        std::string error;
        EXPECT_TRUE(CheckJobId(good, error)) << good;
        EXPECT_EQ(error, "");
    }
    for (const char* bad : {"", ".", "..", "../17", "a/b", "a\\b", "C:17", "a\tb"})
    {
        std::string error;
        EXPECT_FALSE(CheckJobId(bad, error)) << bad;
        EXPECT_NE(error.find("JOBID"), std::string::npos);
    }
}

} // namespace
