#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>
#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "config/DateTexts.h"
#include "config/JobInfo.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

namespace
{

using testsupport::ReadAll;

TEST(JobInfo, FirstSaveAddsTheSendSectionAndKeepsEverythingElse)
{
    const std::string path = testsupport::MakeTempDir("job") + "17.job";
    std::ofstream(path, std::ios::binary) << "; written by the manager\r\n"
                                             "[MESSAGE]\r\nDATE=14.07.2003\r\nFILE=17.vmsg\r\n"
                                             "LISTID=7\r\nTIME=09:00\r\nJOBID=17\r\nEXTRA=x\r\n";
    JobInfo job;
    ASSERT_TRUE(job.Load(path));
    EXPECT_EQ(job.m_strJobId, "17");
    EXPECT_EQ(job.m_nRecipients, 0);
    job.m_strStartDate = "2003-07-14";
    job.m_strStartTime = "09:05";
    job.m_nRecipients = 250;
    job.m_nSent = -3;
    std::string error;
    ASSERT_TRUE(job.Save(path, error)) << error;
    EXPECT_EQ(ReadAll(path), "; written by the manager\r\n"
                             "[MESSAGE]\r\nDATE=14.07.2003\r\nFILE=17.vmsg\r\n"
                             "LISTID=7\r\nTIME=09:00\r\nJOBID=17\r\nEXTRA=x\r\n"
                             "[SEND]\r\nSTART_DATE=2003-07-14\r\nEND_DATE=\r\n"
                             "START_TIME=09:05\r\nEND_TIME=\r\nRECIPIENTS=250\r\nSENT=-3\r\n"
                             "ERRORS=0\r\n");
    JobInfo again;
    again.Load(path);
    EXPECT_EQ(again.m_nRecipients, 250);
    EXPECT_EQ(again.m_nSent, -3);
    EXPECT_EQ(again.m_strStartTime, "09:05");
}

// Saves in a row write only what changed, yet a file that someone else changed between two
// saves gets every value again, and lines they added survive.
TEST(JobInfo, RepeatedSavesMatchAFreshSave)
{
    const std::string dir = testsupport::MakeTempDir("jobrepeat");
    const std::string path = dir + "17.job";
    std::ofstream(path, std::ios::binary) << "[MESSAGE]\nJOBID=17\nLISTID=7\n";
    JobInfo job;
    ASSERT_TRUE(job.Load(path));
    std::string error;
    job.m_nRecipients = 3;
    ASSERT_TRUE(job.Save(path, error)) << error;
    job.m_nSent = 1;
    ASSERT_TRUE(job.Save(path, error)) << error;
    const std::string expected = "[MESSAGE]\nJOBID=17\nLISTID=7\nDATE=\nFILE=\nTIME=\n"
                                 "[SEND]\nSTART_DATE=\nEND_DATE=\nSTART_TIME=\nEND_TIME=\n"
                                 "RECIPIENTS=3\nSENT=1\nERRORS=0\n";
    EXPECT_EQ(ReadAll(path), expected);

    // Someone else rewrites values this job has not changed since, and adds a line.
    std::ofstream(path, std::ios::binary) << "[MESSAGE]\nJOBID=99\nLISTID=7\nNOTE=kept\n"
                                             "[SEND]\nRECIPIENTS=0\nSENT=0\n";
    job.m_nSent = 2;
    ASSERT_TRUE(job.Save(path, error)) << error;
    EXPECT_EQ(ReadAll(path), "[MESSAGE]\nJOBID=17\nLISTID=7\nNOTE=kept\nDATE=\nFILE=\n"
                             "TIME=\n[SEND]\nRECIPIENTS=3\nSENT=2\nSTART_DATE=\nEND_DATE=\n"
                             "START_TIME=\nEND_TIME=\nERRORS=0\n");

    // The same job saved to another file writes all of it there.
    job.m_nSent = 3;
    ASSERT_TRUE(job.Save(dir + "18.job", error)) << error;
    EXPECT_EQ(ReadAll(dir + "18.job"),
              "[MESSAGE]\r\nDATE=\r\nFILE=\r\nJOBID=17\r\nLISTID=7\r\nTIME=\r\n"
              "[SEND]\r\nSTART_DATE=\r\nEND_DATE=\r\nSTART_TIME=\r\nEND_TIME=\r\n"
              "RECIPIENTS=3\r\nSENT=3\r\nERRORS=0\r\n");
}

TEST(JobInfo, LongValuesAreCutTo259BytesAndSavedThatWay)
{
    const std::string path = testsupport::MakeTempDir("joblong") + "1.job";
    const std::string longValue(300, 'f');
    std::ofstream(path, std::ios::binary) << "[MESSAGE]\nFILE=" << longValue << "\n";
    JobInfo job;
    job.Load(path);
    EXPECT_EQ(job.m_strFile, longValue.substr(0, 259));
    std::string error;
    ASSERT_TRUE(job.Save(path, error));
    const std::string text = ReadAll(path);
    const std::string expected = "[MESSAGE]\nFILE=" + longValue.substr(0, 259) + "\nDATE=\n";
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_EQ(text.find("\r\n"), std::string::npos); // the file's LF line ends are kept
}

TEST(JobInfo, SaveIntoAMissingFolderReportsFailure)
{
    JobInfo job;
    std::string error;
    EXPECT_FALSE(job.Save(testsupport::MakeTempDir("jobnone") + "no/such/1.job", error));
    EXPECT_FALSE(error.empty());
}

#ifndef _WIN32 // killing a child process mid-save needs fork
// A process killed while saving leaves the previous or the new job file, never a torn one,
// whether the saves wait for the disk or not.
class JobInfoKilledSaver : public testing::TestWithParam<platform::ReplaceDurability>
{
};

INSTANTIATE_TEST_SUITE_P(Durability, JobInfoKilledSaver,
                         testing::Values(platform::ReplaceDurability::Durable,
                                         platform::ReplaceDurability::Atomic),
                         [](const testing::TestParamInfo<platform::ReplaceDurability>& info) {
                             return info.param == platform::ReplaceDurability::Durable ? "Durable"
                                                                                       : "Atomic";
                         });

TEST_P(JobInfoKilledSaver, LeavesACompleteFile)
{
    const std::string path = testsupport::MakeTempDir("jobcrash") + "9.job";
    std::ofstream(path, std::ios::binary)
        << "[MESSAGE]\r\nJOBID=9\r\nNOTE=" << std::string(4000, 'n') << "\r\n";
    std::mt19937 random(20030714);
    constexpr int kKills = 40;
    for (int round = 0; round < kKills; ++round)
    {
        // The child reports its first whole save on a pipe, so every kill lands among saves
        // however slowly the machine starts the child.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::close(ready[0]);
            JobInfo job;
            job.Load(path);
            std::string error;
            for (int i = 0; i < 100000; ++i)
            {
                job.m_nSent = job.m_nSent + 1;
                job.Save(path, error, GetParam());
                if (i == 0 && ::write(ready[1], "s", 1) != 1)
                    ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        pollfd first{ready[0], POLLIN, 0};
        ASSERT_EQ(::poll(&first, 1, 30000), 1) << "round " << round;
        ::close(ready[0]);
        ::usleep(random() % 20000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const std::string text = ReadAll(path);
        ASSERT_EQ(text.substr(0, 20), "[MESSAGE]\r\nJOBID=9\r\n") << "round " << round;
        const size_t tail = text.find("\r\nERRORS=0\r\n");
        ASSERT_NE(tail, std::string::npos) << "round " << round;
        ASSERT_EQ(tail + 12, text.size()) << "round " << round;
    }
}

// Saves without a disk sync alternate with a swap file beside the job file: every save is read
// back, the file keeps its permissions, and the next durable save leaves the job file alone.
TEST(JobInfo, AtomicSavesAreReadBackAndADurableSaveTidiesUp)
{
    const std::string dir = testsupport::MakeTempDir("jobswap");
    const std::string path = dir + "5.job";
    std::ofstream(path, std::ios::binary) << "[MESSAGE]\r\nJOBID=5\r\n";
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    JobInfo job;
    job.Load(path);
    std::string error;
    for (int sent : {1, 2, 10, 9, 1000})
    {
        job.m_nSent = sent;
        ASSERT_TRUE(job.Save(path, error, platform::ReplaceDurability::Atomic)) << error;
        JobInfo again;
        again.Load(path);
        EXPECT_EQ(again.m_nSent, sent);
        EXPECT_EQ(again.m_strJobId, "5");
    }
    struct stat st
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    job.m_nErrors = 4;
    ASSERT_TRUE(job.Save(path, error)) << error;
    EXPECT_NE(::access((path + ".swap").c_str(), F_OK), 0);
    JobInfo last;
    last.Load(path);
    EXPECT_EQ(last.m_nSent, 1000);
    EXPECT_EQ(last.m_nErrors, 4);
}
#endif

TEST(DateTexts, FormatDateAndTime)
{
    platform::LocalTime t;
    t.year = 2003;
    t.month = 7;
    t.day = 4;
    t.hour = 9;
    t.minute = 5;
    EXPECT_EQ(FormatDate(t), "2003-07-04");
    EXPECT_EQ(FormatTime(t), "09:05");
    t.year = 987;
    t.hour = 23;
    t.minute = 59;
    EXPECT_EQ(FormatDate(t), "0987-07-04");
    EXPECT_EQ(FormatTime(t), "23:59");
}

} // namespace
