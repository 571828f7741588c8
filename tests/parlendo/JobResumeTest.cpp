/*
 * Runs ResumeFiledJob on a job's files in a data folder on disk and checks where the files end up,
 * what exit code and error text come back, and what becomes of the lock. The tests start from the
 * job WriteFiledJob builds, may change it, take a snapshot with Contents, make the call and
 * compare new snapshots with the old. A resume goes from sent to outbox while outbox/17.lock is
 * held. The last test passes its own move function, so that it can fail a chosen step and record
 * the order of the moves.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <unistd.h>

#include "platform/CLockFile.h"
#include "platform/FileUpdate.h"

#include "support/TestFiles.h"

#include "parlendo/JobResume.h"
#include "parlendo/ToolExit.h"

#include "CJobDataDir.h"

namespace
{

// The lock file is left out on purpose of what Contents looks at: an outbox that holds nothing but
// 17.lock still counts as empty.
const char* const kJobFiles[] = {"17.job", "17.vmsg", "17.db", "17.failed.csv"};

// A job filed with two of its three members still pending and its list of failures.
void WriteFiledJob(const CJobDataDir& dir)
{
    // These counts make the job one whose members were counted; the "never counted" case writes
    // the job file again without them and is refused. The pending number the tests expect, 2,
    // equals the two lines of 17.db that start with 0.
    dir.WriteJob("sent", "17",
                 {{"RECIPIENTS", "3"},
                  {"SENT", "3"},
                  {"ERRORS", "2"},
                  {"START_DATE", "2026-12-16"},
                  {"START_TIME", "10:05"},
                  {"END_DATE", "2026-12-16"},
                  {"END_TIME", "10:07"}});
    dir.WriteMessage("sent", "17");
    dir.Write("sent/17.db", "1 a@example.org\r\n0 b@example.org\r\n0 c@example.org\r\n");
    dir.Write("sent/17.failed.csv", "\"b@example.org\",\"B\",\"4\",\"550 no\"\r\n");
}

// Snapshot of the job's files in one folder, as name to bytes. The keys carry no folder, so a
// snapshot of sent can be compared directly with one of outbox. A file that does not exist gets no
// key, which keeps it distinct from one that exists with no content.
std::map<std::string, std::string> Contents(const CJobDataDir& dir, const std::string& folder)
{
    std::map<std::string, std::string> contents;
    for (const char* name : kJobFiles)
        if (dir.Exists(folder + "/" + name))
            contents[name] = testsupport::ReadAll(dir.Path(folder + "/" + name));
    return contents;
}

} // namespace

// Every file of the job moves into the outbox unchanged, and the lock taken meanwhile is gone.
TEST(JobResumeTest, AFiledJobMovesBackWhole)
{
    const CJobDataDir dir("resume");
    WriteFiledJob(dir);
    const auto before = Contents(dir, "sent");
    int pending = 0;
    int exitCode = kToolOk;
    std::string error;
    ASSERT_TRUE(ResumeFiledJob(dir.DataDir(), "17", pending, exitCode, error)) << error;
    EXPECT_EQ(pending, 2);
    // The snapshot taken in sent before the call must now be found in outbox, which checks both
    // the set of names and the bytes.
    EXPECT_EQ(Contents(dir, "outbox"), before);
    EXPECT_TRUE(Contents(dir, "sent").empty());
    EXPECT_FALSE(dir.Exists("outbox/17.lock"));
}

// One way to spoil the filed job, with the exit code and the words the refusal must give. The
// change runs after WriteFiledJob and before the snapshots, so its own edits belong to the state
// that must be kept.
struct RefusalCase
{
    const char* name;
    std::function<void(const CJobDataDir&)> change; // what differs from WriteFiledJob's job
    const char* jobId;
    int exitCode;
    // A part of the error text, searched for anywhere in it, so paths around it may differ from
    // run to run.
    const char* reason;
};

// A job that cannot go on from its files as they are is refused, and nothing moves.
TEST(JobResumeTest, AJobThatCannotGoOnIsRefusedAndNothingMoves)
{
    // Builds a change that deletes one file. The path is put together only when the change runs,
    // because the cases share this table while each gets a data folder of its own.
    const auto remove = [](const char* relative)
    { return [relative](const CJobDataDir& dir) { platform::RemoveFile(dir.Path(relative)); }; };
    const RefusalCase cases[] = {
        {"no such job", [](const CJobDataDir&) {}, "18", kToolNotFound, "no such job: 18"},
        {"not a JOBID", [](const CJobDataDir&) {}, "../sent/17", kToolUsage, "is not a JOBID"},
        {"still in the outbox",
         [](const CJobDataDir& dir)
         {
             dir.WriteJob("outbox", "18", {{"RECIPIENTS", "3"}});
             dir.WriteMessage("outbox", "18");
         },
         "18", kToolNotFound, "is in the outbox, not filed"},
        {"nothing pending",
         [](const CJobDataDir& dir) {
             // None of these four lines is pending: two start with 1, one with 2, and the last is
             // a 0 with no address after it, which must not be counted as a member still to be
             // sent to.
             dir.Write("sent/17.db",
                       "1 a@example.org\r\n1 b@example.org\r\n2 c@example.org\r\n0\r\n");
         },
         "17", kToolNotFound, "nothing pending: no line of"},
        {"never counted", [](const CJobDataDir& dir) { dir.WriteJob("sent", "17"); }, "17",
         kToolNotFound, "without its members counted"},
        {"no status file", remove("sent/17.db"), "17", kToolNotFound, "has no status file"},
        {"no message file", remove("sent/17.vmsg"), "17", kToolNotFound, "no usable message file"},
        {"a message file send would drop",
         [](const CJobDataDir& dir) { dir.Write("sent/17.vmsg", "Dear [NAME],\r\n"); }, "17",
         kToolNotFound, "send would drop the job"},
        {"another job's JOBID",
         [](const CJobDataDir& dir)
         {
             std::string job = testsupport::ReadAll(dir.Path("sent/17.job"));
             // Old and new text are both 8 characters, so nothing else in the job file shifts. The
             // file keeps its name 17.job and now disagrees with it. Were JOBID=17 not found,
             // replace would throw and the test would fail.
             job.replace(job.find("JOBID=17"), 8, "JOBID=71");
             dir.Write("sent/17.job", job);
         },
         "17", kToolInput, "says JOBID=71"},
        {"a name in the outbox taken",
         [](const CJobDataDir& dir) { dir.Write("outbox/17.failed.csv", "older\r\n"); }, "17",
         kToolFiles, "outbox/17.failed.csv is already there"},
    };
    for (const RefusalCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CJobDataDir dir("resume_refused");
        WriteFiledJob(dir);
        c.change(dir);
        const auto sentBefore = Contents(dir, "sent");
        const auto outboxBefore = Contents(dir, "outbox");
        int pending = 0;
        // Starts as success, so the code compared below must have been set by the refusal itself.
        int exitCode = kToolOk;
        std::string error;
        EXPECT_FALSE(ResumeFiledJob(dir.DataDir(), c.jobId, pending, exitCode, error));
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(Contents(dir, "sent"), sentBefore);
        EXPECT_EQ(Contents(dir, "outbox"), outboxBefore);
        // Holds for the refusals that come before any lock as well as for those found while it is
        // held: no case may leave a lock file behind.
        EXPECT_FALSE(dir.Exists("outbox/17.lock"));
    }
}

// While a run holds the job's lock (send takes it by the JOBID, whatever path it was started
// with), nothing moves and the run's process is named.
TEST(JobResumeTest, AJobHeldByARunIsLeftAlone)
{
    const CJobDataDir dir("resume_busy");
    WriteFiledJob(dir);
    platform::CLockFile run;
    std::string holder;
    std::string error;
    // The test plays the run. It takes the lock in the same process that then calls
    // ResumeFiledJob, so the lock has to turn away a second holder within one process too, and the
    // process named in the error is the test's own.
    ASSERT_EQ(run.TryLock(dir.Path("outbox/17.lock"), holder, error),
              platform::CLockFile::Result::Locked);
    const auto before = Contents(dir, "sent");
    int pending = 0;
    int exitCode = kToolOk;
    EXPECT_FALSE(ResumeFiledJob(dir.DataDir(), "17", pending, exitCode, error));
    EXPECT_EQ(exitCode, kToolBusy);
    EXPECT_NE(error.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos)
        << error;
    EXPECT_EQ(Contents(dir, "sent"), before);
    // The outbox does hold 17.lock here, but Contents does not look for it; the next line checks
    // it separately.
    EXPECT_TRUE(Contents(dir, "outbox").empty());
    EXPECT_TRUE(dir.Exists("outbox/17.lock")); // still the run's
}

// A move that fails half-way takes back those done, in the order opposite to theirs, so the
// job stays whole in sent; a file that cannot go back either is named.
TEST(JobResumeTest, AMoveThatFailsHalfWayIsTakenBack)
{
    const struct
    {
        const char* name;
        std::string failFrom; // the move that fails (its source's name)
        std::string failBack; // a move back that fails as well
        // Sources of the moves in the order they are tried, failed ones included. The job file
        // goes last, so when its move fails the other three are already in outbox and come back as
        // 17.vmsg, 17.db, 17.failed.csv.
        std::vector<std::string> order;
        const char* reason;
    } cases[] = {
        {"the job file's move fails",
         "sent/17.job",
         "",
         {"sent/17.failed.csv", "sent/17.db", "sent/17.vmsg", "sent/17.job", "outbox/17.vmsg",
          "outbox/17.db", "outbox/17.failed.csv"},
         "sent/17.job could not be moved to"},
        {"and the status file cannot go back",
         "sent/17.job",
         "outbox/17.db",
         {"sent/17.failed.csv", "sent/17.db", "sent/17.vmsg", "sent/17.job", "outbox/17.vmsg",
          "outbox/17.db", "outbox/17.failed.csv"},
         "outbox/17.db could not be moved back to"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CJobDataDir dir("resume_halfway");
        WriteFiledJob(dir);
        const auto before = Contents(dir, "sent");
        std::vector<std::string> order;
        // Stands in for the real move. It notes the attempt before deciding whether to fail it, so
        // refused moves appear in the order as well; the others really move the file, without
        // replacing one already there.
        const FileMove move = [&](const std::string& from, const std::string& to)
        {
            // Cuts the data folder off the front, which leaves for example sent/17.db. This needs
            // DataDir() to end with its slash, otherwise the names would start with one and match
            // no case.
            const std::string relative = from.substr(dir.DataDir().size());
            order.push_back(relative);
            if (relative == c.failFrom || relative == c.failBack)
                return false;
            return platform::MoveFileNoReplace(from, to);
        };
        int pending = 0;
        int exitCode = kToolOk;
        std::string error;
        EXPECT_FALSE(ResumeFiledJob(dir.DataDir(), "17", pending, exitCode, error, move));
        EXPECT_EQ(exitCode, kToolFiles);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(order, c.order);
        if (c.failBack.empty())
        {
            EXPECT_EQ(Contents(dir, "sent"), before);
            EXPECT_TRUE(Contents(dir, "outbox").empty());
        }
        else
        {
            // The status file stayed where its failed move back left it. The order above shows
            // that 17.failed.csv was still tried after it, so one failure does not stop the rest.
            // The job file never left sent, so outbox has no 17.job.
            EXPECT_TRUE(dir.Exists("outbox/17.db"));
            EXPECT_FALSE(dir.Exists("outbox/17.job"));
        }
        EXPECT_FALSE(dir.Exists("outbox/17.lock"));
    }
}
