#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/CDailyLedger.h"
#include "app/CFailureSummary.h"
#include "app/CProgressRate.h"
#include "app/CRunLogLines.h"
#include "app/CSessionDesk.h"
#include "app/ExitCode.h"
#include "app/IJobFile.h"
#include "app/IMailSession.h"
#include "app/IMemberTable.h"
#include "app/IRunRecords.h"
#include "app/IStatusFile.h"
#include "config/JobInfo.h"
#include "config/ListInfo.h"
#include "content/MessageContent.h"
#include "mime/CFileBodyCache.h"
#include "ui/IProgressView.h"

class CSessionWorker;

// The send run of one job, on the worker thread: the status file built from the pending
// members (or recounted when the job resumes), the main pass and up to three retry passes
// over the members still pending, one message per member, the counters, the status marks and
// received counts, the job saves and the run's log lines. It reaches the member table, the
// mail server, the status file and the job file only through their interfaces, so its rules
// can be exercised without a database or a server.
//
// A pass's members are shared out among the mail sessions as each one is ready for the next,
// one worker per session (the first on the run's own thread, each other one on a thread of
// its own), by the run's session desk (CSessionDesk), which holds the list's limits and what
// else the sessions share. What the workers hand back is recorded under one lock, the run's, so
// that the counters, the view and the log stay exact whatever the number of sessions; the
// status file and the member table are written under locks of their own, outside it, so that
// each has one writer at a time without the sessions waiting for one another's writes.
class CSendRun : private IRunRecords
{
public:
    // What the run works with; all of it outlives the run.
    struct Services
    {
        IMemberTable& members;
        // The parallel connections to the mail server: at least one.
        std::vector<std::reference_wrapper<IMailSession>> sessions;
        IStatusFile& status;
        IJobFile& jobFile;
        // The list's daily ledger, loaded, when the list caps the messages of a day.
        CDailyLedger* ledger = nullptr;
        // The termination signal ("SIGTERM") that set the abort flag, if one did: the run then
        // keeps the job. Read only once the abort flag is seen set, which it is after this.
        const std::string* stopCause = nullptr;
        // Files and folders of the run's secrets that others may read or write (the list's
        // sign-in store): each is warned about once, under the run's header.
        std::vector<std::string> openSecrets = {};
    };

    // Retry passes after the main pass, while the pass before had errors.
    static constexpr int kRetryPasses = 3;

    // `clock` measures the pass's rate and time left; none: the steady clock.
    CSendRun(IProgressView& view, CRunLogLines& lines, const std::atomic<int>& abort, JobInfo& job,
             const MessageContent& message, const ListInfo& list, const Services& services,
             CProgressRate::Now clock = {});
    CSendRun(const CSendRun&) = delete;
    CSendRun& operator=(const CSendRun&) = delete;

    // Runs the passes and ends the run: with its totals and a synced job save when it reached
    // its end (kExitOk, also after an abort), otherwise with the reason it stopped as the log's
    // last line and the exit code that says why (the job then stays as its last save left it).
    // A job save that fails where the run cannot do without it (at the end, or before the
    // first message of a job whose count is not on the disk yet) ends it with kExitJobFile.
    int Run();

    // The members still not reached at the end of the run, and why.
    const CFailureSummary& Failures() const { return m_failures; }

private:
    bool RunPass();
    // Shares the pass's members out among the sessions until none is left.
    void RunSessions();
    void RunWorker(CSessionWorker& worker);
    bool BuildStatusFile();
    bool RecountStatusFile();
    void WriteRunHeaderOnce();
    // The counts, then the rate and the time left (`rate`) once the pass has warmed up.
    std::string CounterText(const std::string& rate) const;
    // A save whose failure does not stop the run: the reason is logged once.
    void SaveJob(platform::ReplaceDurability durability);
    // False with the reason in `error`.
    bool TrySaveJob(platform::ReplaceDurability durability, std::string& error);
    void LogJobSaveError(const std::string& error);

    bool Aborted() const { return m_abort.load() != 0; }

    // What the session desk asks of the run, each call under m_mutex but the look-up, the
    // status mark and the received count (see IRunRecords).
    bool Stopped() const override { return m_nStopExitCode != kExitOk; }
    // Ends the run short of its work: the reason is shown now and logged as the run's last line.
    void StopRun(int exitCode, const std::string& reason, const char* caption) override;
    void Pause(const std::string& reason) override;
    void ShowCounter() override;
    void ShowWaiting(int seconds, const std::string& reason) override;
    void ShowProgress() override;
    bool NextPending(IStatusFile::PendingLine& pending) override;
    bool FindMember(const std::string& address, std::string& name, int& status) override;
    void DeliveryEnded() override;
    bool MarkSent(const IStatusFile::PendingLine& pending, std::string& error) override;
    void CountSent(const std::string& address, bool marked, const std::string& markError) override;
    void CountFailure(const std::string& address, const std::string& name,
                      const std::string& cause) override;
    void CountReceived(const std::string& address) override;
    // The job's save after a recipient: at once, or with a window held back when the last one
    // is too recent (and made by the next save, by a network wait's CatchUp, or before any
    // other wait).
    void SaveAfterRecipient() override;
    bool SaveDue() const override { return m_bJobSaveDue.load(); }
    // Makes the save held back, if one is.
    void SaveHeldBack();

    IProgressView& m_view;
    CRunLogLines& m_lines;
    const std::atomic<int>& m_abort; // set by the user-interface thread
    JobInfo& m_job;
    const MessageContent& m_message;
    const ListInfo& m_list;
    Services m_services;

    // Held by the calls of a session worker (the desk takes it): the job file, the job's
    // counters, the view and the log lines below are the run's, whichever thread records, and
    // so is what the desk holds. The status file's marks and the member table go without it.
    mutable std::mutex m_mutex;
    int m_nPass = 0;
    int m_nStopExitCode = kExitOk;
    std::string m_strStopReason;           // why the run stopped short of its work
    std::vector<std::string> m_startFiles; // every attachment and inline file the message names
    CFileBodyCache m_fileBodies; // their base64 bodies, encoded once for every message of the run
    bool m_bJobSaveErrorLogged = false;
    // The job file on the disk holds the job's count (RECIPIENTS): loaded with one, or saved
    // with one by a synced save of this run.
    bool m_bCountOnDisk = false;
    // With a window, the saves after recipients come at most once per interval (see
    // SaveAfterRecipient); one held back is due.
    std::chrono::steady_clock::time_point m_lastRecipientSave;
    std::atomic<bool> m_bJobSaveDue{false};
    CFailureSummary m_failures;
    CProgressRate m_rate; // of the pass under way
    // What the session workers ask for; it holds the list's limits.
    CSessionDesk m_desk;
};
