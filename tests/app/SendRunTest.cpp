#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/CDailyLedger.h"
#include "app/CProgressRate.h"
#include "app/CRunLogLines.h"
#include "app/CSendRun.h"
#include "app/ExitCode.h"
#include "app/LogText.h"
#include "app/SendRunFakes.h"
#include "config/DayText.h"
#include "platform/CSigningKey.h"
#include "platform/Files.h"
#include "support/TestKeys.h"
#include "support/TestPaths.h"

namespace
{

// One job over three members, run against the fakes.
struct RunBench
{
    std::atomic<int> abort{0};
    fakes::CView view;
    fakes::CMemberTable members;
    fakes::CMailSession session{abort};
    fakes::CStatusFile status;
    fakes::CJobFile jobFile;
    JobInfo job;
    MessageContent message;
    ListInfo list;
    std::string dataDir = testsupport::MakeTempDir("sendrun");
    CRunLogLines lines{view};

    RunBench()
    {
        std::filesystem::create_directory(dataDir + "logs");
        lines.SetDataDir(dataDir);
        members.members = {
            {"ann@example.org", "Ann"}, {"bob@example.org", "Bob"}, {"cy@example.org", ""}};
        job.m_strJobId = "17";
        list.m_strTable = "members";
        list.m_strSmtpServer = "mail.example.org";
        list.m_strEmail = "news@example.org";
        message.subject = "News";
        message.textBody = "Hello [NAME]";
    }

    // Sessions beside `session`, each one working on a thread of its own.
    std::vector<std::unique_ptr<fakes::CMailSession>> more;
    CDailyLedger* ledger = nullptr; // with a daily cap
    std::string stopCause;          // the signal of a stop, set with the abort flag
    // The clock of the rate and the time left: standing still, so that no counter text has
    // them unless a test moves it.
    CProgressRate::Now clock = [] { return CProgressRate::Clock::time_point{}; };

    int Run()
    {
        std::vector<std::reference_wrapper<IMailSession>> sessions{session};
        for (const auto& added : more)
            sessions.emplace_back(*added);
        CSendRun run(view, lines, abort, job, message, list,
                     {members, std::move(sessions), status, jobFile, ledger, &stopCause}, clock);
        return run.Run();
    }

    // Every session, `session` first.
    std::vector<fakes::CMailSession*> Sessions()
    {
        std::vector<fakes::CMailSession*> all{&session};
        for (const auto& added : more)
            all.push_back(added.get());
        return all;
    }

    // The rows with the clock left out of the end line.
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows = view.rows;
        for (std::string& row : rows)
        {
            if (row.starts_with("End: "))
                row = "End: ";
            const size_t gone = row.find(dataDir + "gone.pdf");
            if (gone != std::string::npos)
                row.replace(gone, dataDir.size() + 8, "GONE");
        }
        return rows;
    }
};

constexpr const char* kAnn = "Recipient: \"Ann\" <ann@example.org>";
constexpr const char* kBob = "Recipient: \"Bob\" <bob@example.org>";
constexpr const char* kCy = "Recipient: \"cy@example.org\" <cy@example.org>";
constexpr const char* kQuery = "Query recipients from database";
constexpr const char* kThree = "Recipients: 3";
// Each retry pass counts the status file again.
constexpr const char* kRecount = "Count recipients from database file";
constexpr const char* kCannotConnect = "Error: Could not connect to mail.example.org";
constexpr const char* kLoginRefused = "Response: 535 5.7.8 Authentication failed";
constexpr const char* kPopFailed = "Error: Pop before SMTP relay failed!";
constexpr const char* kPopRefused = "Response: -ERR [AUTH] Authentication failed.";
constexpr const char* kAnnNotSent = "Error: Could not send message to ann@example.org";
constexpr const char* kTooLarge = "Response: 552 5.3.4 Message size exceeds limit";
constexpr const char* kTooLargeAgain =
    "Response: 552 5.3.4 Message size exceeds limit (refused before: not sent again)";
constexpr const char* kEndNotSaved =
    "Error: The end of the run could not be saved in the job file (No space left on device). The "
    "job stays in the outbox, not filed: free the disk, then start the job again to file it; the "
    "members reached are marked in its status file and get no second copy";
constexpr const char* kCountNotSaved =
    "Error: The job's count could not be saved in the job file before the first message (No "
    "space left on device). Nothing was sent and the job stays in the outbox: free the disk, "
    "then start the job again";

std::vector<std::string> Rows(std::vector<std::string> head, std::vector<std::string> tail = {})
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The run's last rows; a run with members still failing names their causes after the totals.
std::vector<std::string> Totals(int total, int sent, int errors,
                                std::vector<std::string> failures = {})
{
    std::vector<std::string> rows = {"", "Total:" + std::to_string(total) +
                                             " Sent:" + std::to_string(sent) +
                                             " Errors:" + std::to_string(errors)};
    if (!failures.empty())
        rows.push_back("Failures by cause:");
    rows.insert(rows.end(), failures.begin(), failures.end());
    rows.insert(rows.end(), {"End: ", ""});
    return rows;
}

struct Scenario
{
    const char* name;
    std::function<void(RunBench&)> arrange;
    int exitCode;
    std::vector<std::string> rows;
    const char* marks;                 // the status file afterwards
    std::vector<std::string> accepted; // messages the server took, in order
    int sent;                          // the job's counters afterwards
    int errors;
};

const std::vector<Scenario>& Scenarios()
{
    static const std::vector<Scenario> scenarios = {
        {"AllDelivered",
         [](RunBench&) {},
         kExitOk,
         Rows({kQuery, kThree, kAnn, kBob, kCy}, Totals(3, 3, 0)),
         "111",
         {"ann@example.org", "bob@example.org", "cy@example.org"},
         3,
         0},

        {"RefusedMemberIsDeliveredByTheRetryPass",
         [](RunBench& b) { b.session.sendFailures[2] = "550 Mailbox busy"; },
         kExitOk,
         Rows({kQuery, kThree, kAnn, kBob, "Error: Could not send message to bob@example.org",
               "Response: 550 Mailbox busy", kCy, "Retry Errors... (1)", kRecount, kBob},
              Totals(3, 3, 0)),
         "111",
         {"ann@example.org", "cy@example.org", "bob@example.org"},
         3,
         0},

        {"LostSessionReconnectsLater",
         [](RunBench& b)
         {
             b.session.sendFailures[2] = "Connection lost while sending";
             b.session.sendsThatDropTheLine = {2};
             b.session.openFailures[2] = "Connection refused ";
         },
         kExitOk,
         Rows({kQuery, kThree, kAnn, kBob, "Error: Could not send message to bob@example.org",
               "Response: Connection lost while sending", kCy,
               "Error: Could not connect to mail.example.org", "Response: Connection refused",
               "Retry Errors... (2)", kRecount, kBob, kCy},
              Totals(3, 3, 0)),
         "111",
         {"ann@example.org", "bob@example.org", "cy@example.org"},
         3,
         0},

        {"AbortWithAMemberInFlightLeavesItPending",
         [](RunBench& b) { b.session.abortInSend = 2; },
         kExitOk,
         Rows({kQuery, kThree, kAnn, kBob,
               "Abort: delivery to bob@example.org stopped, the recipient stays pending",
               "Aborted: 2 of 3 members still pending"},
              Totals(3, 1, 0)),
         "100",
         {"ann@example.org"},
         1,
         0},

        // A termination signal is no decision to give the job up: the run ends as an abort does
        // but keeps the job, and its last line says how many members are left.
        {"StopBySignalKeepsTheJob",
         [](RunBench& b)
         {
             b.session.abortInSend = 2;
             b.stopCause = "SIGTERM";
         },
         kExitStopped,
         {kQuery, kThree, kAnn, kBob,
          "Abort: delivery to bob@example.org stopped, the recipient stays pending",
          "Stopped by SIGTERM: 2 of 3 members still pending; start the job again to go on"},
         "100",
         {"ann@example.org"},
         1,
         0},

        {"AbortWhileConnectingLeavesTheMemberPending",
         [](RunBench& b) { b.session.abortInOpen = 1; },
         kExitOk,
         Rows({kQuery, kThree, kAnn,
               "Abort: delivery to ann@example.org stopped, the recipient stays pending",
               "Aborted: 3 of 3 members still pending"},
              Totals(3, 0, 0)),
         "000",
         {},
         0,
         0},

        {"AbortInARetryPassEndsTheRetries",
         [](RunBench& b)
         {
             b.session.sendFailures[1] = "451 Try later";
             b.session.abortInSend = 4;
         },
         kExitOk,
         Rows({kQuery, kThree, kAnn, "Error: Could not send message to ann@example.org",
               "Response: 451 Try later", kBob, kCy, "Retry Errors... (1)", kRecount, kAnn,
               "Abort: delivery to ann@example.org stopped, the recipient stays pending",
               "Aborted: 1 of 3 members still pending"},
              Totals(3, 2, 0)),
         "011",
         {"bob@example.org", "cy@example.org"},
         2,
         0},

        {"MemberNotFoundIsAnErrorOfEveryPass",
         [](RunBench& b) { b.members.unknown = {"bob@example.org"}; },
         kExitOk,
         Rows({kQuery, kThree, kAnn, "Error! Member not in database: bob@example.org", kCy,
               "Retry Errors... (1)", kRecount, "Error! Member not in database: bob@example.org",
               "Retry Errors... (1)", kRecount, "Error! Member not in database: bob@example.org",
               "Retry Errors... (1)", kRecount, "Error! Member not in database: bob@example.org"},
              Totals(3, 2, 1, {"Not found in the member table: 1 member"})),
         "101",
         {"ann@example.org", "cy@example.org"},
         3,
         1},

        // A member unsubscribed (or bounced) since the job was counted gets nothing and is no
        // failure: no retry pass follows for it, and its line stays pending in the status file.
        {"MemberNoLongerSubscribedIsSkipped",
         [](RunBench& b) { b.members.statuses["bob@example.org"] = 2; },
         kExitOk,
         Rows({kQuery, kThree, kAnn, "Skipped: bob@example.org is no longer subscribed (status 2)",
               kCy},
              Totals(3, 2, 0)),
         "101",
         {"ann@example.org", "cy@example.org"},
         2,
         0},

        // A retry pass meets the skipped member's line again: it is said once a run.
        {"SkippedMemberIsLoggedOnceARun",
         [](RunBench& b)
         {
             b.members.statuses["bob@example.org"] = 2;
             b.session.sendFailures[1] = "451 try later";
         },
         kExitOk,
         Rows({kQuery, kThree, kAnn, kAnnNotSent, "Response: 451 try later",
               "Skipped: bob@example.org is no longer subscribed (status 2)", kCy,
               "Retry Errors... (1)", kRecount, kAnn},
              Totals(3, 2, 0)),
         "101",
         {"cy@example.org", "ann@example.org"},
         2,
         0},

        // The lines of a failed message come before those of a missing member after it, also
        // when that member is looked up while the message is on its way.
        {"MissingMemberAfterAFailedMessageKeepsItsPlaceInTheLog",
         [](RunBench& b)
         {
             b.members.unknown = {"bob@example.org"};
             b.session.sendFailures[1] = "550 5.1.1 Mailbox unavailable";
         },
         kExitOk,
         Rows({kQuery, kThree, kAnn, kAnnNotSent, "Response: 550 5.1.1 Mailbox unavailable",
               "Error! Member not in database: bob@example.org", kCy, "Retry Errors... (2)",
               kRecount, kAnn, "Error! Member not in database: bob@example.org",
               "Retry Errors... (1)", kRecount, "Error! Member not in database: bob@example.org",
               "Retry Errors... (1)", kRecount, "Error! Member not in database: bob@example.org"},
              Totals(3, 2, 1, {"Not found in the member table: 1 member"})),
         "101",
         {"cy@example.org", "ann@example.org"},
         3,
         1},

        // A "not now" is waited out and the same member tried again; a member taken ahead of
        // it before the wait is still the next one after it.
        {"NotNowIsWaitedOutAndTheNextMemberKeepsItsTurn",
         [](RunBench& b)
         {
             b.list.m_nSmtpBackoff = 1;
             b.session.sendFailures[1] = "451 4.7.1 Try again later";
         },
         kExitOk,
         Rows({kQuery, kThree, kAnn, "Waiting 1 s: the server said: 451 4.7.1 Try again later",
               kBob, kCy},
              Totals(3, 3, 0)),
         "111",
         {"ann@example.org", "bob@example.org", "cy@example.org"},
         3,
         0},

        {"FailedPopLoginIsLoggedAndTheConnectionStillTried",
         [](RunBench& b) { b.session.loginFailure = "-ERR locked\r\n"; },
         kExitOk,
         Rows({kQuery, kThree, kAnn, "Error: Pop before SMTP relay failed!",
               "Response: -ERR locked", kBob, kCy},
              Totals(3, 3, 0)),
         "111",
         {"ann@example.org", "bob@example.org", "cy@example.org"},
         3,
         0},

        {"RefusedLoginStopsTheRunOnTheThirdTry",
         [](RunBench& b)
         {
             b.session.failedStep = SessionStep::Login;
             for (int open = 1; open <= 3; ++open)
                 b.session.openFailures[open] = "535 5.7.8 Authentication failed ";
         },
         kExitServerRefused,
         {kQuery, kThree, kAnn, kCannotConnect, kLoginRefused, kBob, kCannotConnect, kLoginRefused,
          kCy, kCannotConnect, kLoginRefused,
          "Stopped: the server refused the login 3 times: 535 5.7.8 Authentication failed. The "
          "job stays in the outbox: put the list's settings right or wait for the server, then "
          "start the job again to go on where it stopped"},
         "000",
         {},
         2,
         2},

        {"ADeliveryBetweenRefusedLoginsStartsTheCountAgain",
         [](RunBench& b)
         {
             b.session.failedStep = SessionStep::Login;
             for (int open : {1, 2, 4, 5})
                 b.session.openFailures[open] = "535 5.7.8 Authentication failed ";
         },
         kExitOk,
         Rows({kQuery,
               kThree,
               kAnn,
               kCannotConnect,
               kLoginRefused,
               kBob,
               kCannotConnect,
               kLoginRefused,
               kCy,
               "Retry Errors... (2)",
               kRecount,
               kAnn,
               kCannotConnect,
               kLoginRefused,
               kBob,
               kCannotConnect,
               kLoginRefused,
               "Retry Errors... (2)",
               kRecount,
               kAnn,
               kBob},
              Totals(3, 3, 0)),
         "111",
         {"cy@example.org", "ann@example.org", "bob@example.org"},
         3,
         0},

        {"RefusedPopLoginsStopTheRunBeforeTheThirdConnection",
         [](RunBench& b)
         {
             b.session.failedStep = SessionStep::Login;
             b.session.loginFailure = "-ERR [AUTH] Authentication failed.\r\n";
             b.session.openFailures[1] = "535 5.7.8 Authentication failed ";
             b.session.openFailures[2] = "535 5.7.8 Authentication failed ";
         },
         kExitServerRefused,
         {kQuery, kThree, kAnn, kPopFailed, kPopRefused, kCannotConnect, kLoginRefused, kBob,
          kPopFailed, kPopRefused, kCannotConnect, kLoginRefused, kCy, kPopFailed, kPopRefused,
          "Stopped: the POP3 login before sending failed 3 times: -ERR [AUTH] Authentication "
          "failed. The job stays in the outbox: put the list's settings right or wait for the "
          "server, then start the job again to go on where it stopped"},
         "000",
         {},
         2,
         2},

        {"MessageRefusedAsTooLargeIsNotUploadedAgain",
         [](RunBench& b) { b.session.sendFailures[1] = "552 5.3.4 Message size exceeds limit"; },
         kExitOk,
         Rows({kQuery,
               kThree,
               kAnn,
               kAnnNotSent,
               kTooLarge,
               kBob,
               kCy,
               "Retry Errors... (1)",
               kRecount,
               kAnn,
               kAnnNotSent,
               kTooLargeAgain,
               "Retry Errors... (1)",
               kRecount,
               kAnn,
               kAnnNotSent,
               kTooLargeAgain,
               "Retry Errors... (1)",
               kRecount,
               kAnn,
               kAnnNotSent,
               kTooLargeAgain},
              Totals(3, 2, 1, {"552 5.3.4: 1 member"})),
         "011",
         {"bob@example.org", "cy@example.org"},
         3,
         1},

        {"UncheckedCertificatesAreWarnedOfOnce",
         [](RunBench& b)
         {
             b.session.skipsCertificateChecks = true;
             b.session.sendFailures[1] = "421 Closing";
         },
         kExitOk,
         Rows({kQuery, kThree, kAnn,
               "Warning: TLS certificate checks are off for this list (TLSVERIFY=0)",
               "Error: Could not send message to ann@example.org", "Response: 421 Closing", kBob,
               kCy, "Retry Errors... (1)", kRecount, kAnn},
              Totals(3, 3, 0)),
         "111",
         {"bob@example.org", "cy@example.org", "ann@example.org"},
         3,
         0},

        {"UnverifiedUpgradesAreWarnedOfOnce",
         [](RunBench& b)
         {
             b.session.upgradedUnverified = true;
             b.session.sendFailures[1] = "421 Closing";
         },
         kExitOk,
         Rows({kQuery, kThree, kAnn,
               "Warning: the mail server's TLS certificate could not be verified; the login went "
               "encrypted all the same. To require a verified certificate, set TLS=1 and "
               "TLSVERIFY=1 in the list's [SMTP] section (and TLSCAFILE for a private "
               "certificate authority)",
               "Error: Could not send message to ann@example.org", "Response: 421 Closing", kBob,
               kCy, "Retry Errors... (1)", kRecount, kAnn},
              Totals(3, 3, 0)),
         "111",
         {"bob@example.org", "cy@example.org", "ann@example.org"},
         3,
         0},

        // A job counted before goes on sending while its saves fail (the status file says who
        // was reached), but it is not filed without its end on the disk.
        {"FailedJobSavesAreLoggedOnce",
         [](RunBench& b)
         {
             b.jobFile.failure = "No space left on device";
             b.job.m_nRecipients = 3;
             b.status.exists = true;
             b.status.lines = {
                 {'0', "ann@example.org"}, {'0', "bob@example.org"}, {'0', "cy@example.org"}};
         },
         kExitJobFile,
         {kRecount, "Error: Could not save the job file: No space left on device", kAnn, kBob, kCy,
          "", "Total:3 Sent:3 Errors:0", "End: ", kEndNotSaved},
         "111",
         {"ann@example.org", "bob@example.org", "cy@example.org"},
         3,
         0},

        {"FailedSaveOfTheEndKeepsTheJobUnfiled",
         [](RunBench& b)
         {
             b.jobFile.failure = "No space left on device";
             b.jobFile.failOnlyTheEnd = true;
         },
         kExitJobFile,
         {kQuery, kThree, kAnn, kBob, kCy, "", "Total:3 Sent:3 Errors:0", "End: ", kEndNotSaved},
         "111",
         {"ann@example.org", "bob@example.org", "cy@example.org"},
         3,
         0},

        // A fresh job whose count is not on the disk would be counted afresh by the next start,
        // and the members reached meanwhile would get second copies: nothing goes out. A save
        // without a disk sync does not count.
        {"JobCountThatCannotBeSavedStopsBeforeTheFirstMessage",
         [](RunBench& b) { b.jobFile.failure = "No space left on device"; },
         kExitJobFile,
         {kQuery, "Error: Could not save the job file: No space left on device", kThree,
          kCountNotSaved},
         "000",
         {},
         0,
         0},

        {"JobCountSavedWithoutASyncStopsBeforeTheFirstMessage",
         [](RunBench& b)
         {
             b.jobFile.failure = "No space left on device";
             b.jobFile.failFrom = 2;
         },
         kExitJobFile,
         {kQuery, kThree, kCountNotSaved},
         "000",
         {},
         0,
         0},

        {"MissingFileOfTheMessageFailsEveryPassUnsent",
         [](RunBench& b)
         {
             b.members.members.resize(1);
             b.message.attachmentPaths = {b.dataDir + "gone.pdf"};
         },
         kExitOk,
         Rows({kQuery, "Recipients: 1", kAnn, "Error: File of the message cannot be read: GONE",
               "Retry Errors... (1)", kRecount, kAnn,
               "Error: File of the message cannot be read: GONE", "Retry Errors... (1)", kRecount,
               kAnn, "Error: File of the message cannot be read: GONE", "Retry Errors... (1)",
               kRecount, kAnn, "Error: File of the message cannot be read: GONE"},
              Totals(1, 0, 1, {"File of the message cannot be read: 1 member"})),
         "0",
         {},
         1,
         1},

        {"FailedStatusMarkStopsTheRun",
         [](RunBench& b) { b.status.failMark = 2; },
         kExitStatusFile,
         {kQuery, kThree, kAnn, kBob,
          "Error: Could not write the status file: No space left on device. The delivery to "
          "bob@example.org is not recorded there: that member may get a second copy when the "
          "job is started again"},
         "100",
         {"ann@example.org", "bob@example.org"},
         2,
         0},

        {"DataSourceThatCannotBeOpenedStopsTheRun",
         [](RunBench& b) { b.members.failOpen = true; },
         kExitDataSource,
         {"Error: Could not open ODBC DSN=fake."},
         "",
         {},
         0,
         0},

        {"FailedMemberSelectionStopsTheRunUncounted",
         [](RunBench& b) { b.members.queryError = "no such table: members"; },
         kExitDataSource,
         {"Error: Could not read the members of table members: no such table: members"},
         "",
         {},
         0,
         0},

        {"StatusFileThatCannotBeOpenedStopsTheRun",
         [](RunBench& b) { b.status.failOpen = true; },
         kExitStatusFile,
         {kQuery, kThree, "Error: Could not open (RW) /outbox/17.db: Permission denied"},
         "000",
         {},
         0,
         0},

        {"ResumedJobSendsOnlyToPendingMembers",
         [](RunBench& b)
         {
             b.job.m_nRecipients = 3;
             b.job.m_nSent = 1;
             b.status.exists = true;
             b.status.lines = {
                 {'1', "ann@example.org"}, {'0', "bob@example.org"}, {'0', "cy@example.org"}};
         },
         kExitOk,
         Rows({kRecount, kBob, kCy}, Totals(3, 3, 0)),
         "111",
         {"bob@example.org", "cy@example.org"},
         3,
         0},

        {"ResumedJobWithoutItsStatusFileStops",
         [](RunBench& b) { b.job.m_nRecipients = 3; },
         kExitStatusLost,
         {kRecount,
          "Error: The status file /outbox/17.db is missing, although the job was counted before "
          "(3 recipients). The job stays in the outbox: restore the file and start the job "
          "again. It is not rebuilt from the member table, as that would send second copies to "
          "the members already reached"},
         "",
         {},
         0,
         0},
    };
    return scenarios;
}

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

class SendRunScenario : public testing::TestWithParam<Scenario>
{
};

namespace
{

// Runs the scenario; with `pipelines` every connection sends the next member's envelope behind
// each end-of-data mark, with `key` every message is signed (and rendered ahead while the one
// before goes out), and with `waits` each transaction has that many network waits, in which
// the run does the previous member's follow-ups and takes the next member: none of which
// must change anything the run records.
void CheckScenario(const Scenario& scenario, bool pipelines,
                   std::shared_ptr<const platform::CSigningKey> key = nullptr, int waits = 0)
{
    RunBench bench;
    bench.session.pipelines = pipelines;
    bench.session.waitsPerSend = waits;
    bench.list.m_pDkimKey = key;
    bench.list.m_strDkimDomain = "example.org";
    bench.list.m_strDkimSelector = "s1";
    scenario.arrange(bench);
    const bool resumed = bench.job.m_nRecipients != 0;

    EXPECT_EQ(bench.Run(), scenario.exitCode);
    EXPECT_EQ(bench.Rows(), scenario.rows);
    EXPECT_EQ(bench.status.Marks(), scenario.marks);
    EXPECT_EQ(bench.session.accepted, scenario.accepted);
    EXPECT_EQ(bench.job.m_nSent, scenario.sent);
    EXPECT_EQ(bench.job.m_nErrors, scenario.errors);

    // Every accepted message counts once in the member table, whether or not its mark landed.
    std::map<std::string, int> received;
    for (const std::string& address : scenario.accepted)
        ++received[address];
    EXPECT_EQ(bench.members.received, received);
    // Each pass's connection to the member table is closed again.
    EXPECT_EQ(bench.members.closes, bench.members.failOpen ? 0 : bench.members.opens);
    EXPECT_FALSE(bench.session.IsOpen());
    // Every message sent is the one whose envelope went ahead of it.
    EXPECT_EQ(bench.session.wrongMessages, 0);
    EXPECT_EQ(bench.session.unsignedSends, key ? 0 : bench.session.sends);
    if (!pipelines)
    {
        EXPECT_TRUE(bench.session.ahead.empty());
    }

    if (scenario.exitCode == kExitOk)
    {
        // The run ends with a synced save of its final counters.
        ASSERT_FALSE(bench.jobFile.saves.empty());
        const fakes::CJobFile::Saved& last = bench.jobFile.saves.back();
        EXPECT_EQ(last.sent, scenario.sent);
        EXPECT_EQ(last.errors, scenario.errors);
        EXPECT_EQ(last.durability, platform::ReplaceDurability::Durable);
        EXPECT_FALSE(bench.job.m_strEndDate.empty());
        EXPECT_TRUE(bench.view.boxes.empty());
    }
    else
    {
        // The reason is shown once, without the "Error: " the box's caption says.
        ASSERT_EQ(bench.view.boxes.size(), 1u);
        EXPECT_EQ(LogLineText(bench.view.boxes[0]), MessageBoxText(scenario.rows.back()));
        EXPECT_TRUE(bench.job.m_strEndDate.empty());
        // A job counted before keeps its job file as its last save left it.
        if (resumed)
        {
            EXPECT_TRUE(bench.jobFile.saves.empty());
        }
    }
}

} // namespace

TEST_P(SendRunScenario, LogStatusCountersAndExitCode)
{
    CheckScenario(GetParam(), false);
}

TEST_P(SendRunScenario, WorkInTheNetworkWaitsChangesNothingTheRunRecords)
{
    CheckScenario(GetParam(), false, nullptr, 4); // MAIL FROM, RCPT TO, DATA, end of data
}

TEST_P(SendRunScenario, PipeliningChangesNothingTheRunRecords)
{
    CheckScenario(GetParam(), true);
}

TEST_P(SendRunScenario, SigningAheadChangesNothingTheRunRecords)
{
    const std::string keys = testsupport::TestKeyDir();
    if (keys.empty())
        GTEST_SKIP() << "no test keys (SEND_TEST_KEY_DIR)";
    std::string reason;
    auto key = std::make_shared<platform::CSigningKey>();
    // RSA: the key type every build signs with.
    ASSERT_TRUE(key->Load(keys + "rsa2048.pem", reason)) << reason;
    CheckScenario(GetParam(), false, key);
}

INSTANTIATE_TEST_SUITE_P(Runs, SendRunScenario, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& info)
                         { return std::string(info.param.name); });

// The job file follows every recipient: a synced save when the job is counted and when each
// pass starts, an atomic one after each member, and the counters and the progress bar never
// run ahead of the status marks.
TEST(SendRun, SavesTheCountersAfterEveryRecipient)
{
    RunBench bench;
    bench.session.sendFailures[2] = "550 Mailbox busy";
    ASSERT_EQ(bench.Run(), kExitOk);

    using enum platform::ReplaceDurability;
    struct Expected
    {
        int sent;
        int errors;
        platform::ReplaceDurability durability;
    };
    const std::vector<Expected> expected = {
        {0, 0, Atomic},  // counted (the pass start below is the synced save)
        {0, 0, Durable}, // main pass starts
        {1, 0, Atomic},  {2, 1, Atomic},
        {3, 1, Atomic},  {2, 0, Durable}, // retry pass starts with the recount
        {3, 0, Atomic},  {3, 0, Durable}, // end of the run
    };
    ASSERT_EQ(bench.jobFile.saves.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(bench.jobFile.saves[i].recipients, 3);
        EXPECT_EQ(bench.jobFile.saves[i].sent, expected[i].sent);
        EXPECT_EQ(bench.jobFile.saves[i].errors, expected[i].errors);
        EXPECT_EQ(bench.jobFile.saves[i].durability, expected[i].durability);
    }
    EXPECT_EQ(bench.view.position, 3);
    EXPECT_EQ(bench.view.counters.back(), "3 / 3   Sent: 3   Errors: 0   Retry: 1");
}

// A member no longer in the table is skipped, not sent: the counters say so, and the bar still
// ends full, for the run dealt with everyone; an aborted run's bar stays where it stopped.
TEST(SendRun, TheBarEndsFullWhenMembersWereSkipped)
{
    RunBench bench;
    bench.members.unknown = {"bob@example.org"};
    ASSERT_EQ(bench.Run(), kExitOk);
    EXPECT_EQ(bench.view.position, 3);

    RunBench aborted;
    aborted.session.abortAfterSend = 1;
    aborted.Run();
    EXPECT_LT(aborted.view.position, 3);
}

// Once the pass has warmed up, the counter text goes on with the rate and the time left; the
// pass's last one, with nobody left, has the rate alone.
TEST(SendRun, CounterTextTellsTheRateAndTheTimeLeft)
{
    RunBench bench;
    bench.members.members.clear();
    for (int i = 0; i < 10; ++i)
        bench.members.members.push_back({"m" + std::to_string(i) + "@example.org", ""});
    // Every look at the clock moves it on by a tenth of a second.
    CProgressRate::Clock::time_point now{};
    bench.clock = [&now] { return now += std::chrono::milliseconds(100); };
    ASSERT_EQ(bench.Run(), kExitOk);
    const std::vector<std::string>& counters = bench.view.counters;
    ASSERT_GE(counters.size(), 3U);
    EXPECT_EQ(counters.front(), "0 / 10   Sent: 0   Errors: 0   Retry: 0");
    const std::regex withRate(R"(\d+ / 10   Sent: \d+   Errors: 0   Retry: 0   )"
                              R"(\d+\.\d msg/s, \d+ s left)");
    EXPECT_TRUE(std::regex_match(counters[counters.size() - 2], withRate))
        << counters[counters.size() - 2];
    EXPECT_TRUE(std::regex_match(counters.back(), std::regex(R"(10 / 10   Sent: 10   Errors: 0   )"
                                                             R"(Retry: 0   \d+\.\d msg/s)")))
        << counters.back();
}

// What only follows a member's status mark (its received count, the job file's save) is done
// while the next message waits for the server, and always before the next member is recorded
// and before the run ends; the status marks and the counters stay as they were.
// With a window of messages in flight, recipients that come faster than the saves could keep
// up with share them: the first one is saved at once, the ones right after it by the save held
// back, which a wait for the list's rate makes before it waits, and the end of the run saves
// them all, synced.
TEST(SendRun, AWindowSharesTheSavesOfRecipientsThatComeFast)
{
    RunBench bench;
    bench.list.m_nSmtpPipelining = 1;
    bench.list.m_nSmtpWindow = 16;
    bench.list.m_nSmtpRateMessages = 3;
    bench.list.m_nSmtpRateSeconds = 1;
    bench.members.members.push_back({"four@example.org", "Four"});
    ASSERT_EQ(bench.Run(), kExitOk);

    using enum platform::ReplaceDurability;
    std::vector<std::pair<int, platform::ReplaceDurability>> saves;
    for (const auto& save : bench.jobFile.saves)
        saves.emplace_back(save.sent, save.durability);
    const std::vector<std::pair<int, platform::ReplaceDurability>> expected = {
        {0, Atomic}, {0, Durable}, // counted, the pass begun
        {1, Atomic},               // the first recipient at once
        {3, Atomic},               // the next two, before the rate's wait for the fourth
        {4, Atomic}, {4, Durable}, // the fourth, after the wait; the end of the run
    };
    EXPECT_EQ(saves, expected);
}

TEST(SendRun, SessionsShareTheSavesOfRecipientsAndEndWithTheirCounters)
{
    constexpr int kMembers = 24;
    RunBench bench;
    bench.members.members.clear();
    for (int i = 0; i < kMembers; ++i)
        bench.members.members.push_back({"m" + std::to_string(i) + "@example.org", ""});
    for (int i = 1; i < 4; ++i)
        bench.more.push_back(std::make_unique<fakes::CMailSession>(bench.abort));
    ASSERT_EQ(bench.Run(), kExitOk);

    // However the recipients shared their saves, the counters on the disk only move on, and
    // the synced save of the end holds every recipient.
    const auto& saves = bench.jobFile.saves;
    ASSERT_GE(saves.size(), 3u);
    for (size_t i = 1; i < saves.size(); ++i)
        EXPECT_LE(saves[i - 1].sent, saves[i].sent) << i;
    EXPECT_EQ(saves.back().sent, kMembers);
    EXPECT_EQ(saves.back().durability, platform::ReplaceDurability::Durable);
}

TEST(SendRun, FollowUpsOfAMemberAreDoneWhileTheNextMessageWaits)
{
    RunBench bench;
    bench.session.waitsPerSend = 4; // MAIL FROM, RCPT TO, DATA, end of data
    struct Seen
    {
        int received = 0;
        size_t saves = 0;
        int marked = 0;
    };
    std::vector<Seen> atStart;
    std::vector<Seen> atAcceptance;
    const auto look = [&bench]
    {
        Seen seen;
        for (const auto& [address, count] : bench.members.received)
            seen.received += count;
        seen.saves = bench.jobFile.saves.size();
        seen.marked = bench.status.marks;
        return seen;
    };
    bench.session.onSendStart = [&] { atStart.push_back(look()); };
    bench.session.onAccepted = [&] { atAcceptance.push_back(look()); };
    ASSERT_EQ(bench.Run(), kExitOk);

    ASSERT_EQ(atStart.size(), 3u);
    ASSERT_EQ(atAcceptance.size(), 3u);
    // Two synced saves before the first message: the job counted, the pass begun.
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const int before = static_cast<int>(i);
        EXPECT_EQ(atStart[i].marked, before);
        // The previous member's follow-ups wait for this message's network waits ...
        EXPECT_EQ(atStart[i].received, before == 0 ? 0 : before - 1);
        EXPECT_EQ(atStart[i].saves, 2u + (before == 0 ? 0 : before - 1));
        // ... and are done by the time the server accepts it.
        EXPECT_EQ(atAcceptance[i].received, before);
        EXPECT_EQ(atAcceptance[i].saves, 2u + before);
    }
    for (const auto& member : bench.members.members)
        EXPECT_EQ(bench.members.received[member.address], 1) << member.address;
    ASSERT_FALSE(bench.jobFile.saves.empty());
    EXPECT_EQ(bench.jobFile.saves.back().sent, 3);
    EXPECT_EQ(bench.view.position, 3);
}

// The run log file holds the run's lines after its final write.
TEST(SendRun, WritesItsLinesToTheDaysLogFile)
{
    RunBench bench;
    ASSERT_EQ(bench.Run(), kExitOk);
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(bench.dataDir + "logs"))
    {
        std::string file;
        platform::ReadWholeFile(entry.path().string(), file);
        text += file;
    }
    EXPECT_NE(text.find(kCy), std::string::npos);
    EXPECT_NE(text.find("Total:3 Sent:3 Errors:0"), std::string::npos);
}

} // namespace

// On a pipelining connection each member's envelope follows the previous member's mark; a
// failed verdict ends the connection, and the member whose envelope was on its way is sent on
// the next one, named once in the log; an abort asked for while a verdict is awaited leaves
// the next member untried and pending.
TEST(SendRun, PipelinedEnvelopesFollowTheMarks)
{
    struct Case
    {
        const char* name;
        std::function<void(RunBench&)> arrange;
        std::vector<std::string> rows;
        const char* marks;
        std::vector<std::string> ahead; // envelopes that followed a mark
        int opens;
    };
    const Case cases[] = {
        {"all accepted on one connection",
         [](RunBench&) {},
         Rows({kQuery, kThree, kAnn, kBob, kCy}, Totals(3, 3, 0)),
         "111",
         {"bob@example.org", "cy@example.org"},
         1},
        {"the first verdict refused",
         [](RunBench& b) { b.session.sendFailures[1] = "554 Content rejected"; },
         Rows({kQuery, kThree, kAnn, "Error: Could not send message to ann@example.org",
               "Response: 554 Content rejected", kBob, kCy, "Retry Errors... (1)", kRecount, kAnn},
              Totals(3, 3, 0)),
         "111",
         {"cy@example.org"},
         3},
        {"an abort while the first verdict is awaited",
         [](RunBench& b) { b.session.abortAfterSend = 1; },
         Rows({kQuery, kThree, kAnn, "Aborted: 2 of 3 members still pending"}, Totals(3, 1, 0)),
         "100",
         {"bob@example.org"},
         1},
    };
    for (const Case& c : cases)
    {
        RunBench bench;
        bench.session.pipelines = true;
        c.arrange(bench);
        EXPECT_EQ(bench.Run(), kExitOk) << c.name;
        EXPECT_EQ(bench.Rows(), c.rows) << c.name;
        EXPECT_EQ(bench.status.Marks(), c.marks) << c.name;
        EXPECT_EQ(bench.session.ahead, c.ahead) << c.name;
        EXPECT_EQ(bench.session.opens, c.opens) << c.name;
        EXPECT_EQ(bench.session.wrongMessages, 0) << c.name;
        EXPECT_FALSE(bench.session.NextInFlight()) << c.name;
    }
}

// Several sessions share each pass's members out, each taking the next pending member when it
// is free. Whatever they meet, the run records as one session would: every accepted message
// marked once in the status file and counted once in the member table, nothing marked that was
// not accepted, the counters equal to the marks, every connection ended.
TEST(SendRun, SessionsShareTheMembersOut)
{
    constexpr int kSessions = 4;
    constexpr int kMembers = 24;
    constexpr int kAlways = 100; // every Open or Send number a scripted fault covers
    struct Case
    {
        const char* name;
        std::function<void(RunBench&)> arrange;
        int exitCode;
        int delivered; // marks in the status file afterwards
        int errors;
        int retries;            // retry passes run, once the scripted faults were met
        int mostRetiredPerPass; // "stays closed" lines in each pass, at most
    };
    const auto refuse = [](fakes::CMailSession& session)
    {
        for (int open = 1; open <= kAlways; ++open)
            session.openFailures[open] = "421 Too many connections";
    };
    const Case cases[] = {
        {"all accepted", [](RunBench&) {}, kExitOk, kMembers, 0, 0, 0},
        {"all accepted, pipelined",
         [](RunBench& b)
         {
             for (fakes::CMailSession* session : b.Sessions())
                 session->pipelines = true;
         },
         kExitOk, kMembers, 0, 0, 0},
        // A server that takes fewer connections than asked for: the refused sessions retire
        // and hand their members to the others, and nobody fails for it.
        {"two sessions refused",
         [&](RunBench& b)
         {
             refuse(*b.more[0]);
             refuse(*b.more[2]);
         },
         kExitOk, kMembers, 0, 0, 2},
        // The last session at work goes on as a lone session does: its members fail, and the
        // retry passes try them again.
        {"every session refused",
         [&](RunBench& b)
         {
             for (fakes::CMailSession* session : b.Sessions())
                 refuse(*session);
         },
         kExitOk, 0, kMembers, 3, kSessions - 1},
        // A connection lost while sending fails that member alone; the session connects again
        // for its next member and the retry pass delivers the failed one.
        {"one connection lost mid-run",
         [](RunBench& b)
         {
             b.more[1]->sendFailures[2] = "Connection lost while sending";
             b.more[1]->sendsThatDropTheLine = {2};
         },
         kExitOk, kMembers, 0, 1, 0},
        // A pipelining session told "not now" waits, finds itself refused and retires: the
        // member it took ahead goes back to the others with the one in hand.
        {"a session retiring after a wait gives back the member it took ahead",
         [](RunBench& b)
         {
             b.list.m_nSmtpBackoff = 1;
             b.more[1]->pipelines = true;
             b.more[1]->sendFailures[2] = "421 4.3.2 Closing";
             for (int open = 2; open <= kAlways; ++open)
                 b.more[1]->openFailures[open] = "421 Too many connections";
         },
         kExitOk, kMembers, 0, 0, 1},
        // An abort cuts the one wait it meets; the other sessions finish their own message,
        // then take no more.
        {"abort in one session", [](RunBench& b) { b.more[2]->abortInSend = 2; }, kExitOk, -1, 0, 0,
         0},
        {"a status mark that does not land stops every session",
         [](RunBench& b) { b.status.failMark = 5; }, kExitStatusFile, -1, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunBench bench;
        bench.members.members.clear();
        for (int i = 0; i < kMembers; ++i)
            bench.members.members.push_back({"m" + std::to_string(i) + "@example.org", ""});
        for (int i = 1; i < kSessions; ++i)
            bench.more.push_back(std::make_unique<fakes::CMailSession>(bench.abort));
        for (fakes::CMailSession* session : bench.Sessions())
            session->sendTime = std::chrono::milliseconds(10);
        c.arrange(bench);

        EXPECT_EQ(bench.Run(), c.exitCode);

        std::multiset<std::string> accepted;
        int busySessions = 0;
        for (fakes::CMailSession* session : bench.Sessions())
        {
            accepted.insert(session->accepted.begin(), session->accepted.end());
            busySessions += session->accepted.empty() ? 0 : 1;
            EXPECT_FALSE(session->IsOpen());
            EXPECT_EQ(session->wrongMessages, 0);
        }
        std::set<std::string> marked;
        for (const auto& [mark, address] : bench.status.lines)
            if (mark == '1')
                marked.insert(address);
        // Only a mark that did not land leaves an accepted member unmarked.
        const size_t unmarked = c.exitCode == kExitStatusFile ? 1 : 0;
        EXPECT_EQ(accepted.size(), marked.size() + unmarked);
        for (const std::string& address : accepted)
        {
            EXPECT_EQ(accepted.count(address), 1u) << address;
            EXPECT_EQ(bench.members.received[address], 1) << address;
        }
        for (const std::string& address : marked)
        {
            EXPECT_TRUE(accepted.contains(address)) << address;
        }
        if (c.delivered >= 0)
        {
            EXPECT_EQ(static_cast<int>(marked.size()), c.delivered);
        }
        if (c.delivered == kMembers)
        {
            EXPECT_GT(busySessions, 1);
        }
        if (c.exitCode != kExitOk)
            continue;
        EXPECT_EQ(bench.job.m_nErrors, c.errors);
        EXPECT_EQ(bench.job.m_nSent - bench.job.m_nErrors, static_cast<int>(marked.size()));
        const std::vector<std::string> rows = bench.Rows();
        const auto count = [&rows](const std::string& prefix)
        {
            return std::count_if(rows.begin(), rows.end(),
                                 [&prefix](const std::string& row)
                                 { return row.starts_with(prefix); });
        };
        // A session whose thread starts late may find the members gone before it meets its
        // scripted fault: the counts below hold for the faults that were met.
        bool faultsMet = true;
        int aborts = 0;
        for (fakes::CMailSession* session : bench.Sessions())
        {
            for (const auto& [send, reply] : session->sendFailures)
                faultsMet = faultsMet && session->sends >= send;
            aborts += session->abortInSend > 0 && session->sends >= session->abortInSend ? 1 : 0;
        }
        if (faultsMet)
        {
            EXPECT_EQ(count("Retry Errors"), c.retries);
        }
        EXPECT_LE(count("This connection stays closed"),
                  c.mostRetiredPerPass * (count("Retry Errors") + 1));
        EXPECT_EQ(count("Abort: delivery to"), aborts);
    }
}

// A daily cap counts every message of the run, whichever way each member was taken: the run
// pauses with the job's counters as they stand, and a restart on a later day goes on.
TEST(SendRun, ADailyCapThatPausesSessionsLeavesTheirCountersOnTheDisk)
{
    RunBench bench;
    bench.more.push_back(std::make_unique<fakes::CMailSession>(bench.abort));
    bench.list.m_nSmtpMaxPerDay = 2;
    CDailyLedger ledger(bench.dataDir + "news.list.sent");
    std::string error;
    ASSERT_TRUE(ledger.Load(daytext::SecondsSince1970(), error)) << error;
    bench.ledger = &ledger;

    EXPECT_EQ(bench.Run(), kExitPaused);
    // A save held back for the sessions is made before the run pauses: the next start finds
    // the two deliveries counted.
    ASSERT_FALSE(bench.jobFile.saves.empty());
    EXPECT_EQ(bench.jobFile.saves.back().sent, 2);
    bench.ledger = nullptr;
}

TEST(SendRun, DailyCapPausesTheRunAndResumes)
{
    for (const bool pipelines : {false, true})
    {
        SCOPED_TRACE(pipelines);
        RunBench bench;
        bench.session.pipelines = pipelines;
        bench.list.m_nSmtpMaxPerDay = 2;
        CDailyLedger ledger(bench.dataDir + "news.list.sent");
        std::string error;
        ASSERT_TRUE(ledger.Load(daytext::SecondsSince1970(), error)) << error;
        bench.ledger = &ledger;

        EXPECT_EQ(bench.Run(), kExitPaused);
        EXPECT_EQ(bench.status.Marks(), "110");
        EXPECT_EQ(bench.session.accepted,
                  (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
        ASSERT_EQ(bench.view.boxes.size(), 1u);
        EXPECT_EQ(bench.view.boxes[0].rfind("Paused: 2 messages went through", 0), 0u);
        EXPECT_EQ(ledger.CountWithinDay(daytext::SecondsSince1970()), 2u);

        // A day later (the run's ledger closed first: Windows renames no open file), the
        // ledger's lines have left the day.
        bench.ledger = nullptr;
        ledger = CDailyLedger(bench.dataDir + "news.list.sent");
        CDailyLedger nextDay(bench.dataDir + "news.list.sent");
        ASSERT_TRUE(nextDay.Load(daytext::SecondsSince1970() + CDailyLedger::kDay, error));
        EXPECT_EQ(nextDay.CountWithinDay(daytext::SecondsSince1970() + CDailyLedger::kDay), 0u);
    }
}
