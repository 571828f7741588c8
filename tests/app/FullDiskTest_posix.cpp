// The run's files on a disk that takes no more bytes. A child process with a file size limit
// (RLIMIT_FSIZE) plays the full disk: every write past the limit fails (EFBIG, "File too
// large") as one past the end of a full file system does, with no small file system to mount.
// The limit can be lifted again inside the child, as when the disk gets room back.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/CJobFile.h"
#include "app/CRunLogLines.h"
#include "app/SendRunFakes.h"
#include "config/JobInfo.h"
#include "support/TestFiles.h"
#include "support/TestPaths.h"

namespace
{

using testsupport::ReadAll;

// Files may not grow past this many bytes in the child: less than a job file or a log batch.
constexpr rlim_t kFullAt = 64;

void SetFileSizeLimit(rlim_t soft)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = soft;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Lifts the limit: the disk has room again.
void LiftFileSizeLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    SetFileSizeLimit(limit.rlim_max);
}

// Runs `work` in a child process whose files cannot grow past kFullAt bytes, and returns what it
// returned (a report of what it saw, one "name=value" line each), or how the child ended.
std::string OnAFullDisk(const std::function<std::string()>& work)
{
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(out[0]);
        // A write past the limit then fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        SetFileSizeLimit(kFullAt);
        const std::string report = work();
        LiftFileSizeLimit();
        const bool sent =
            ::write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(out[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += "child ended with status " + std::to_string(status);
    return report;
}

std::set<std::string> Names(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

const std::string kFullReason = std::strerror(EFBIG);

// A job file save that fails on a full disk leaves the job file as the last save left it and
// nothing beside it: neither its temporary file nor the swap file of the saves without a sync,
// whichever step failed.
TEST(FullDisk, AFailedJobSaveLeavesNothingBesideTheJobFile)
{
    using enum platform::ReplaceDurability;
    struct Case
    {
        const char* name;
        bool savedWithoutSyncBefore; // a swap file stands beside the job file
        platform::ReplaceDurability durability;
    };
    const Case cases[] = {
        {"the first save without a sync (its swap file is new)", false, Atomic},
        {"a save without a sync over its swap file", true, Atomic},
        {"a synced save", false, Durable},
        {"a synced save with a swap file beside", true, Durable},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string dir = testsupport::MakeTempDir("fulljob");
        const std::string path = dir + "17.job";
        std::ofstream(path, std::ios::binary) << "[MESSAGE]\r\nJOBID=17\r\nLISTID=7\r\n";
        JobInfo job;
        job.Load(path);
        job.m_nRecipients = 3;
        CJobFile jobFile(path);
        std::string error;
        if (c.savedWithoutSyncBefore)
        {
            job.m_nSent = 1;
            ASSERT_TRUE(jobFile.Save(job, error, Atomic)) << error;
            ASSERT_TRUE(std::filesystem::exists(path + ".swap"));
        }
        const std::string before = ReadAll(path);

        job.m_nSent = 2;
        EXPECT_EQ(OnAFullDisk(
                      [&]
                      {
                          const bool saved = jobFile.Save(job, error, c.durability);
                          return std::string(saved ? "saved" : "not saved") + "\n" + error;
                      }),
                  "not saved\ncannot write " + path + ": " + kFullReason);
        EXPECT_EQ(Names(dir), std::set<std::string>{"17.job"});
        EXPECT_EQ(ReadAll(path), before);
    }
}

// A rename that is refused (a folder in the job file's place) leaves no temporary file either,
// and takes the swap file of earlier saves with it.
TEST(FullDisk, ARefusedRenameLeavesNothingBesideTheJobFile)
{
    const std::string dir = testsupport::MakeTempDir("renamejob");
    const std::string path = dir + "17.job";
    std::filesystem::create_directories(path + "/inside");
    std::ofstream(path + ".swap", std::ios::binary) << "[SEND]\r\nSENT=1\r\n";
    JobInfo job;
    job.m_strJobId = "17";
    std::string error;
    EXPECT_FALSE(CJobFile(path).Save(job, error, platform::ReplaceDurability::Durable));
    EXPECT_EQ(error.rfind("cannot replace " + path + ": ", 0), 0u) << error;
    EXPECT_EQ(Names(dir), std::set<std::string>{"17.job"});
}

std::string DayFileOf(const std::string& dir)
{
    for (const auto& entry : std::filesystem::directory_iterator(dir + "logs"))
        return entry.path().string();
    return {};
}

// The run log on a full disk: the screen says why with the system's reason; the file keeps
// nothing torn of a write-out that did not fit; at the end the lines not written are counted
// with that reason; and once the disk has room again every line lands in the file, once.
TEST(FullDisk, RunLogLinesThatDoNotFitAreCountedWithTheReasonAndWrittenLater)
{
    const std::string dir = testsupport::MakeTempDir("fulllog");
    std::filesystem::create_directory(dir + "logs");
    fakes::CView view;
    CRunLogLines lines(view);
    lines.SetDataDir(dir);
    lines.Add("Recipients: 2", true); // the file exists, with what an earlier write-out put there
    const std::string path = DayFileOf(dir);
    ASSERT_EQ(ReadAll(path), "Recipients: 2\r\n\r\n");

    const std::string report = OnAFullDisk(
        [&]
        {
            lines.Add("Recipient: \"Ann Example\" <ann@example.org>", false);
            lines.Add("Recipient: \"Bob Example\" <bob@example.org>", false);
            lines.Add({}, false);
            lines.Add("Total:2 Sent:2 Errors:0", false);
            lines.Add({}, true);
            std::string seen = "file: " + ReadAll(path) + "\n";
            lines.ReportUnwritten();
            LiftFileSizeLimit();
            lines.ReportUnwritten();
            seen += "file: " + ReadAll(path) + "\n";
            for (const std::string& box : view.boxes)
                seen += "box: " + box + "\n";
            for (const std::string& row : view.rows)
                if (row.starts_with("Error:"))
                    seen += "row: " + row + "\n";
            return seen;
        });
    EXPECT_EQ(report, "file: Recipients: 2\r\n\r\n\n"
                      "file: Recipients: 2\r\n\r\n"
                      "Recipient: \"Ann Example\" <ann@example.org>\r\n"
                      "Recipient: \"Bob Example\" <bob@example.org>\r\n"
                      "Total:2 Sent:2 Errors:0\r\n\r\n\n"
                      "box: 3 log lines could not be written to the log file in " +
                          dir + "logs/: " + kFullReason +
                          "\n"
                          "row: Error: Could not write the log file in " +
                          dir + "logs/: " + kFullReason + "\n");
}

} // namespace
