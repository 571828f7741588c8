// Where the time of one recipient goes: runs the real send run (CSendRun, as the program does,
// over the ODBC member table, the SMTP session, the status file and the job file) on a prepared
// job, with a clock around each call the run makes to them, and prints the mean microseconds
// of each step per recipient. The transaction is timed whole, less the run's own work done in
// its network waits (timed in its steps); the personalising and rendering is measured on its
// own beside the run (a second message built and rendered the same way, its time left out of
// the run's), so the rest of the transaction is the wire and the server. Building the status
// file and opening the connection are left out of the figures.
//
//   bench_send_steps INI JOBFILE           per-step means over the job's pending recipients
//   bench_send_steps --count INI TABLE     time of opening and counting the pending selection

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/CJobFile.h"
#include "app/COdbcMemberTable.h"
#include "app/CRecipientStatusFile.h"
#include "app/CRunLogLines.h"
#include "app/CSendRun.h"
#include "app/CSmtpMailSession.h"
#include "app/MessageBuilder.h"
#include "config/DataPaths.h"
#include "config/JobInfo.h"
#include "config/SuiteSettings.h"
#include "content/MessageContent.h"
#include "mime/MessageWalk.h"
#include "platform/COdbcDatabase.h"
#include "recipients/CRecipientSet.h"
#include "recipients/PendingMembers.h"

#include "StepJob.h"

namespace
{

using Clock = std::chrono::steady_clock;

enum Step
{
    kLookup,
    kRender,
    kTransaction,
    kStatusMark,
    kCount,
    kJobSave,
    kSetUp,   // the status file's build and the connection: once per run, left out
    kBeside,  // the rendering measured beside the run: not part of it, left out
    kInWaits, // the run's work in the network waits, timed in its steps as well: shown apart
    kSteps
};

constexpr const char* kStepNames[kSteps] = {"member look-up",
                                            "personalise + render",
                                            "SMTP transaction",
                                            "status-file mark",
                                            "rcvd count",
                                            "job-file save",
                                            "set-up",
                                            "beside",
                                            "of which done in the network waits"};

struct StepClock
{
    double total[kSteps] = {};

    template <typename F> auto Time(Step step, F&& work)
    {
        const Clock::time_point start = Clock::now();
        auto result = work();
        total[step] += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        return result;
    }
};

// The member table with its look-up and received count timed.
class CTimedMembers : public IMemberTable
{
public:
    CTimedMembers(IMemberTable& inner, StepClock& clock) : m_inner(inner), m_clock(clock) {}

    bool Open(std::string& failure) override { return m_inner.Open(failure); }
    void Close() override { m_inner.Close(); }
    bool ReadPending(const PendingMemberHandlers& handlers, std::string& error) override
    {
        return m_clock.Time(kSetUp, [&] { return m_inner.ReadPending(handlers, error); });
    }
    bool FindMember(const std::string& address, std::string& name, int& status) override
    {
        return m_clock.Time(kLookup, [&] { return m_inner.FindMember(address, name, status); });
    }
    bool IncrementReceived(const std::string& address) override
    {
        return m_clock.Time(kCount, [&] { return m_inner.IncrementReceived(address); });
    }

private:
    IMemberTable& m_inner;
    StepClock& m_clock;
};

// The SMTP session with its transactions timed, and each message's personalising and
// rendering measured beside it.
class CTimedSession : public IMailSession
{
public:
    CTimedSession(IMailSession& inner, StepClock& clock, const MessageContent& content,
                  const ListInfo& list)
        : m_inner(inner), m_clock(clock), m_content(content), m_list(list)
    {
    }

    int Accepted() const { return m_nAccepted; }

    // The run does work of its own in the session's network waits (the previous member's
    // received count and job-file save, the next member's look-up and rendering): that time
    // is taken out of the transaction's, each piece being timed in its own step.
    void SetCancelCheck(platform::CancelCheck cancel) override
    {
        m_inner.SetCancelCheck(
            [this, cancel = std::move(cancel)]
            {
                const Clock::time_point start = Clock::now();
                const bool stop = cancel();
                m_inWaits +=
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                return stop;
            });
    }
    bool IsOpen() const override { return m_inner.IsOpen(); }
    bool SkipsCertificateChecks() const override { return m_inner.SkipsCertificateChecks(); }
    bool UpgradedUnverified() const override { return m_inner.UpgradedUnverified(); }
    bool LoginBeforeOpen(std::string& cause) override
    {
        return m_clock.Time(kSetUp, [&] { return m_inner.LoginBeforeOpen(cause); });
    }
    bool Open(std::string& response) override
    {
        return m_clock.Time(kSetUp, [&] { return m_inner.Open(response); });
    }
    bool Send(CMailMessage& message) override
    {
        const CMailAddress* to = message.GetRecipient(0);
        m_clock.Time(kBeside,
                     [&]
                     {
                         return m_clock.Time(kRender,
                                             [&]
                                             {
                                                 CMailMessage copy;
                                                 std::string unreadable;
                                                 std::string wire;
                                                 return to != nullptr &&
                                                        BuildRecipientMessage(
                                                            copy, m_content, m_list, to->m_strName,
                                                            to->m_strAddress, unreadable) &&
                                                        RenderMessage(copy, wire);
                                             });
                     });
        const bool sent = Transaction([&] { return m_inner.Send(message); });
        m_nAccepted += sent ? 1 : 0;
        return sent;
    }
    bool Pipelines() const override { return m_inner.Pipelines(); }
    bool SendAhead(CMailMessage& message, const CMailMessage& next) override
    {
        const bool sent = Transaction([&] { return m_inner.SendAhead(message, next); });
        m_nAccepted += sent ? 1 : 0;
        return sent;
    }
    bool NextInFlight() const override { return m_inner.NextInFlight(); }
    std::string LastResponse() const override { return m_inner.LastResponse(); }
    bool WasCancelled() const override { return m_inner.WasCancelled(); }
    SessionStep FailedStep() const override { return m_inner.FailedStep(); }
    void Close() override { m_inner.Close(); }

private:
    template <typename F> bool Transaction(F&& send)
    {
        const double inWaitsBefore = m_inWaits;
        const bool sent = m_clock.Time(kTransaction, send);
        const double inWaits = m_inWaits - inWaitsBefore;
        m_clock.total[kTransaction] -= inWaits;
        m_clock.total[kInWaits] += inWaits;
        return sent;
    }

    IMailSession& m_inner;
    StepClock& m_clock;
    const MessageContent& m_content;
    const ListInfo& m_list;
    int m_nAccepted = 0;
    double m_inWaits = 0; // microseconds spent in the run's work inside the network waits
};

// The status file with its marks timed.
class CTimedStatus : public IStatusFile
{
public:
    CTimedStatus(IStatusFile& inner, StepClock& clock) : m_inner(inner), m_clock(clock) {}

    const std::string& Path() const override { return m_inner.Path(); }
    bool Write(const StatusFileText& addresses, std::string& error) override
    {
        return m_clock.Time(kSetUp, [&] { return m_inner.Write(addresses, error); });
    }
    bool Count(int& recipients, int& delivered, bool& missing, std::string& error) override
    {
        return m_inner.Count(recipients, delivered, missing, error);
    }
    bool Open(std::string& error) override { return m_inner.Open(error); }
    bool NextPending(PendingLine& pending) override { return m_inner.NextPending(pending); }
    bool MarkDelivered(const PendingLine& pending, std::string& error) override
    {
        return m_clock.Time(kStatusMark, [&] { return m_inner.MarkDelivered(pending, error); });
    }
    bool Close(std::string& error) override { return m_inner.Close(error); }

private:
    IStatusFile& m_inner;
    StepClock& m_clock;
};

// The job file with the saves after each recipient timed (the synced saves at the start and
// the end of a pass are few and counted with the rest of the run).
class CTimedJobFile : public IJobFile
{
public:
    CTimedJobFile(IJobFile& inner, StepClock& clock) : m_inner(inner), m_clock(clock) {}

    bool Save(const JobInfo& job, std::string& error,
              platform::ReplaceDurability durability) override
    {
        if (durability != platform::ReplaceDurability::Atomic)
            return m_inner.Save(job, error, durability);
        return m_clock.Time(kJobSave, [&] { return m_inner.Save(job, error, durability); });
    }

private:
    IJobFile& m_inner;
    StepClock& m_clock;
};

// A progress view that shows nothing: the figures are the run's, not a terminal's.
class CQuietView : public IProgressView
{
public:
    void SetListName(const std::string&) override {}
    void SetSubject(const std::string&) override {}
    void SetCounterText(const std::string&) override {}
    void SetStatusText(const std::string&) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressStep(int) override {}
    void SetProgressPos(int) override {}
    void StepProgress() override {}
    void AddLogRow(const std::string&) override {}
    void ClearLogRows() override {}
    void EnableWindow(bool) override {}
    void ShowMessageBox(const std::string& text, const std::string&, Icon) override
    {
        std::fprintf(stderr, "bench_send_steps: %s\n", text.c_str());
    }
    void Finish() override {}
    ModalEnd RunModal(const RunControl&) override { return ModalEnd::Finished; }
};

int Fail(const std::string& text)
{
    return StepFail("bench_send_steps", text);
}

int CountSelection(const std::string& iniPath, const std::string& table)
{
    SuiteSettings settings;
    std::string error;
    platform::COdbcDatabase database;
    if (!LoadSuiteSettings(iniPath, settings, error) || !database.Open(settings.m_strDbLink))
        return Fail("cannot open the data source");
    const Clock::time_point start = Clock::now();
    CRecipientSet members(database);
    members.SetFilter(kPendingMemberFilter);
    if (!members.OpenTable(table))
        return Fail(members.LastError());
    const long count = members.CountRecords();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%ld %.3f\n", count, ms);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0)
        return CountSelection(argv[2], argv[3]);
    if (argc != 3)
        return Fail("usage: bench_send_steps INI JOBFILE | --count INI TABLE");

    StepJob step;
    std::string error;
    if (!LoadStepJob(argv[1], argv[2], step, error))
        return Fail(error);
    const SuiteSettings& settings = step.settings;
    JobInfo& job = step.job;
    const MessageContent& content = step.content;
    const ListInfo* list = step.list;

    // The program's own parts, each behind its timed stand-in.
    StepClock clock;
    COdbcMemberTable odbcMembers(settings.m_strDbLink, list->m_strTable);
    CSmtpMailSession smtp(*list);
    CRecipientStatusFile statusFile(
        datapaths::OutboxFile(settings.m_strDataDir, job.m_strJobId, datapaths::kStatusExt));
    CJobFile jobFile(argv[2]);
    CTimedMembers members(odbcMembers, clock);
    CTimedSession session(smtp, clock, content, *list);
    CTimedStatus status(statusFile, clock);
    CTimedJobFile timedJobFile(jobFile, clock);

    CQuietView view;
    CRunLogLines lines(view);
    lines.SetDataDir(settings.m_strDataDir);
    const std::atomic<int> abort{0};
    CSendRun run(view, lines, abort, job, content, *list,
                 {members, {session}, status, timedJobFile});

    const Clock::time_point start = Clock::now();
    const int exitCode = run.Run();
    const double wall = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    const int done = session.Accepted();
    if (exitCode != kExitOk)
        return Fail("the run stopped with exit code " + std::to_string(exitCode));
    if (done == 0 || job.m_nErrors != 0)
        return Fail("no pending recipient, or a message was refused");

    // One line per step: name, mean microseconds per recipient (the wire and server share is
    // the transaction less the rendering measured beside it).
    const double runTime = wall - clock.total[kSetUp] - clock.total[kBeside];
    const double render = clock.total[kRender] / done;
    double accounted = 0;
    for (int step = 0; step < kSetUp; ++step)
    {
        const double mean = clock.total[step] / done;
        if (step == kRender)
            continue;
        accounted += mean;
        if (step == kTransaction)
        {
            std::printf("%s\t%.2f\n", kStepNames[kRender], render);
            std::printf("%s\t%.2f\n", "wire + server (transaction less rendering)", mean - render);
            continue;
        }
        std::printf("%s\t%.2f\n", kStepNames[step], mean);
    }
    std::printf("%s\t%.2f\n", "rest of the run (log lines, counters, message model)",
                runTime / done - accounted);
    std::printf("%s\t%.2f\n", "total per recipient", runTime / done);
    std::printf("%s\t%.2f\n", kStepNames[kInWaits], clock.total[kInWaits] / done);
    return 0;
}
