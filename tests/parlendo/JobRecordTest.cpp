#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

#include "platform/CLockFile.h"
#include "platform/Directory.h"

#include "config/ListRegistry.h"

#include "parlendo/CJobRecord.h"
#include "parlendo/JobFolders.h"
#include "parlendo/JobReport.h"

#include "CJobDataDir.h"

namespace
{

using State = CJobRecord::State;
using Folder = CJobRecord::Folder;

// A time well after the ledger's times of the cases are written relative to.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

struct StateCase
{
    const char* name;
    Folder folder;
    std::map<std::string, std::string> send; // the job file's [SEND] keys
    std::optional<std::string> status;       // the status file's bytes
    bool locked;                             // a run holds the job's lock
    const char* listExtra;                   // more [SMTP] keys of the list
    std::optional<std::string> ledger;       // the list's daily ledger
    State state;
    const char* stateText;
    const char* pendingColumn; // as the table shows it
    int lines;
    int delivered;
};

std::string LedgerOf(std::initializer_list<std::int64_t> times)
{
    std::string text;
    for (const std::int64_t time : times)
        text += std::to_string(time) + "\n";
    return text;
}

CJobRecord LoadRecord(const CJobDataDir& dir, Folder folder, const std::string& id)
{
    const std::string here = platform::CurrentDirectory();
    ListRegistry lists;
    lists.Load(dir.Path("lists"));
    platform::ChangeDirectory(here);
    CJobRecord record;
    record.Load(dir.DataDir(), lists, folder, id, kNow);
    return record;
}

} // namespace

// What each combination of files, lock and ledger tells of a job, and the counts shown with it.
TEST(JobRecordTest, FilesLockAndLedgerTellTheState)
{
    const std::map<std::string, std::string> counted = {
        {"RECIPIENTS", "3"}, {"SENT", "1"}, {"ERRORS", "0"}, {"START_DATE", "2026-12-16"}};
    const std::string onePending2 = "1 a@example.org\r\n0 b@example.org\r\n0 c@example.org\r\n";
    const StateCase cases[] = {
        {"never counted",
         Folder::Outbox,
         {},
         std::nullopt,
         false,
         "",
         std::nullopt,
         State::Waiting,
         "waiting",
         "-",
         0,
         0},
        {"counted, members pending", Folder::Outbox, counted, onePending2, false, "", std::nullopt,
         State::Stopped, "stopped", "2", 3, 1},
        {"counted, status file gone", Folder::Outbox, counted, std::nullopt, false, "",
         std::nullopt, State::StatusLost, "status file lost", "-", 0, 0},
        {"counted, nobody pending", Folder::Outbox, counted, "1 a@example.org\r\n1 b@example.org\n",
         false, "", std::nullopt, State::NotFiled, "done, not filed", "0", 2, 2},
        {"being sent", Folder::Outbox, counted, onePending2, true, "", std::nullopt,
         State::BeingSent, "being sent", "2", 3, 1},
        // Only "0" lines with an address are pending; other statuses and an empty line count
        // as recipients, as a run counts them.
        {"filed, some pending", Folder::Sent, counted,
         "1 a@example.org\r\n0 b@example.org\r\n2 c@example.org\r\n0\r\n", false, "", std::nullopt,
         State::Filed, "filed, 1 pending", "1", 4, 1},
        {"filed, all reached", Folder::Sent, counted, "1 a@example.org\r\n", false, "",
         std::nullopt, State::Filed, "filed", "0", 1, 1},
        {"the list's day is full", Folder::Outbox, counted, onePending2, false, "MAXPERDAY=2\r\n",
         LedgerOf({kNow - 2 * kHour, kNow - kHour}), State::Paused, "paused by the daily cap", "2",
         3, 1},
        {"the list's day has room", Folder::Outbox, counted, onePending2, false, "MAXPERDAY=2\r\n",
         LedgerOf({kNow - kDay - kHour, kNow - kHour}), State::Stopped, "stopped", "2", 3, 1},
        {"a full day holds no job not yet counted",
         Folder::Outbox,
         {},
         std::nullopt,
         false,
         "MAXPERDAY=1\r\n",
         LedgerOf({kNow - kHour}),
         State::Waiting,
         "waiting",
         "-",
         0,
         0},
        {"a filed job is filed, whatever the day", Folder::Sent, counted, onePending2, false,
         "MAXPERDAY=1\r\n", LedgerOf({kNow - kHour}), State::Filed, "filed, 2 pending", "2", 3, 1},
    };
    for (const StateCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CJobDataDir dir("jobrecord", c.listExtra);
        const std::string folder = c.folder == Folder::Outbox ? "outbox" : "sent";
        dir.WriteJob(folder, "17", c.send);
        dir.WriteMessage(folder, "17");
        if (c.status)
            dir.Write(folder + "/17.db", *c.status);
        if (c.ledger)
        {
            std::filesystem::create_directories(dir.Path("ledger"));
            dir.Write("ledger/news.list.sent", *c.ledger);
        }
        platform::CLockFile lock;
        if (c.locked)
        {
            std::string holder;
            std::string error;
            ASSERT_EQ(lock.TryLock(dir.Path("outbox/17.lock"), holder, error),
                      platform::CLockFile::Result::Locked)
                << error;
        }

        const CJobRecord record = LoadRecord(dir, c.folder, "17");
        EXPECT_EQ(record.GetState(), c.state);
        EXPECT_EQ(jobreport::StateText(record), c.stateText);
        EXPECT_EQ(record.StatusLines(), c.lines);
        EXPECT_EQ(record.Delivered(), c.delivered);
        EXPECT_EQ(record.Subject(), "Hello [NAME]");
        EXPECT_EQ(record.ListName(), "Parlendo News");
        EXPECT_EQ(record.LockHolder(), c.locked ? std::to_string(::getpid()) : "");
        const std::vector<std::string> table = jobreport::JobTable({record});
        ASSERT_EQ(table.size(), 2u);
        EXPECT_EQ(table[1].substr(0, 2), "17");
        EXPECT_NE(table[1].find(std::string("  ") + c.pendingColumn + "  Parlendo News  Hello"),
                  std::string::npos)
            << table[1];
        // Looking changed nothing: no lock file is made, no ledger either.
        EXPECT_EQ(dir.Exists("outbox/17.lock"), c.locked);
        EXPECT_EQ(dir.Exists("ledger"), c.ledger.has_value());
    }
}

// A full day says when the next message may go: a day after the oldest of the day's messages
// that must leave it.
TEST(JobRecordTest, AFullDaySaysWhenItFrees)
{
    const CJobDataDir dir("jobrecord_frees", "MAXPERDAY=2\r\n");
    dir.WriteJob("outbox", "17", {{"RECIPIENTS", "2"}, {"SENT", "0"}});
    dir.WriteMessage("outbox", "17");
    dir.Write("outbox/17.db", "0 a@example.org\r\n0 b@example.org\r\n");
    std::filesystem::create_directories(dir.Path("ledger"));
    dir.Write("ledger/news.list.sent",
              LedgerOf({kNow - 5 * kHour, kNow - 3 * kHour, kNow - kHour}));
    const CJobRecord record = LoadRecord(dir, Folder::Outbox, "17");
    EXPECT_EQ(record.GetState(), State::Paused);
    EXPECT_EQ(record.DayCount(), 3u);
    // Two of the three must leave the day for one more to go.
    EXPECT_EQ(record.DayFreesAt(), kNow - 3 * kHour + kDay);
}

// A job whose list is gone or whose message cannot be used is still listed, and says so.
TEST(JobRecordTest, AJobWithoutItsListOrMessageIsListedAsSuch)
{
    const CJobDataDir dir("jobrecord_gone");
    dir.WriteJob("outbox", "17", {}, "99");
    const CJobRecord record = LoadRecord(dir, Folder::Outbox, "17");
    EXPECT_FALSE(record.HasList());
    EXPECT_FALSE(record.HasMessage());
    const std::vector<std::string> table = jobreport::JobTable({record});
    ASSERT_EQ(table.size(), 2u);
    EXPECT_NE(table[1].find("(no list has LISTID \"99\")  (no message: cannot open "),
              std::string::npos)
        << table[1];
}

// The table's columns line up whatever the bytes of the names: a UTF-8 character takes one
// column, and control characters of a subject never reach the terminal.
TEST(JobReportTest, ColumnsLineUpAndControlCharactersAreShownAsSuch)
{
    const CJobDataDir dir("jobreport");
    dir.WriteJob("outbox", "9", {{"RECIPIENTS", "120"}, {"SENT", "100"}, {"ERRORS", "3"}});
    dir.WriteMessage("outbox", "9", "Grüße\x1b[2J an [NAME]");
    dir.Write("outbox/9.db", "1 a@example.org\r\n0 b@example.org\r\n");
    dir.WriteJob("outbox", "10");
    dir.WriteMessage("outbox", "10", "Zoë");
    const std::vector<CJobRecord> records = {LoadRecord(dir, Folder::Outbox, "9"),
                                             LoadRecord(dir, Folder::Outbox, "10")};
    const std::vector<std::string> table = jobreport::JobTable(records);
    const std::vector<std::string> expected = {
        "JOBID  STATE    RCPT  SENT  ERR  PEND  LIST           SUBJECT",
        "9      stopped   120    97    3     1  Parlendo News  Grüße?[2J an [NAME]",
        "10     waiting     0     0    0     -  Parlendo News  Zoë",
    };
    EXPECT_EQ(table, expected);
}

TEST(JobReportTest, TheSendCommandIsQuotedForTheShell)
{
    const struct
    {
        const char* settings;
        const char* job;
        const char* command;
    } cases[] = {
        {"/etc/Parlendo.ini", "/srv/data/outbox/17.job",
         "send --ini /etc/Parlendo.ini /srv/data/outbox/17.job"},
        {"/home/me/My Lists/Parlendo.ini", "/home/me/it's/outbox/17.job",
         "send --ini '/home/me/My Lists/Parlendo.ini' '/home/me/it'\\''s/outbox/17.job'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jobreport::SendCommand(c.settings, c.job), c.command);
}

// Jobs are listed by number, as the manager numbers them, then the others by name; only
// regular "<JOBID>.job" files are jobs (not the job file's swap file, nor a folder).
TEST(JobFoldersTest, JobFilesAreListedInJobOrder)
{
    const CJobDataDir dir("jobfolders");
    for (const char* name : {"10.job", "9.job", "009.job", "b.job", "A.job", "17.job.swap",
                             "17.vmsg", ".job", "notes.txt"})
        dir.Write(std::string("outbox/") + name, "");
    std::filesystem::create_directories(dir.Path("outbox/12.job"));
    std::vector<std::string> ids;
    std::string error;
    ASSERT_TRUE(jobfolders::ListJobIds(dir.Path("outbox"), ids, error)) << error;
    EXPECT_EQ(ids, (std::vector<std::string>{"009", "9", "10", "A", "b"}));
    EXPECT_FALSE(jobfolders::ListJobIds(dir.Path("nowhere"), ids, error));
    EXPECT_NE(error.find("nowhere"), std::string::npos);
}
