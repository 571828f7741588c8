#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/CConnectFailureStreak.h"
#include "app/CDailyLedger.h"
#include "app/CFailureSummary.h"
#include "app/CHandBackQueue.h"
#include "app/CProgressRate.h"
#include "app/CRunLogLines.h"
#include "app/CSendLimits.h"
#include "app/ExitCode.h"
#include "app/IJobFile.h"
#include "app/IMailSession.h"
#include "app/IMemberTable.h"
#include "app/ISessionDesk.h"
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
// its own). Everything the workers hand back is recorded under one lock, so every file has one
// writer and the counters, the view and the log stay exact whatever the number of sessions.
class CSendRun : private ISessionDesk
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
    // Ends the run short of its work: the reason is shown now and logged as the run's last line.
    void StopRun(int exitCode, const std::string& reason, const char* caption);
    void WriteRunHeaderOnce();
    void ShowCounter();
    // The counts, then the rate and the time left (`rate`) once the pass has warmed up.
    std::string CounterText(const std::string& rate) const;
    // A save whose failure does not stop the run: the reason is logged once.
    void SaveJob(platform::ReplaceDurability durability);
    // False with the reason in `error`.
    bool TrySaveJob(platform::ReplaceDurability durability, std::string& error);
    void LogJobSaveError(const std::string& error);

    // What the session workers ask for, each call under m_mutex.
    bool TakeMember(Member& member) override;
    bool TakeMemberAhead(Member& member) override;
    bool GoesOn() const override;
    void Starting(const Member& member) override;
    bool HandBack(const Member& member) override;
    void GiveBack(const Member& member) override;
    bool WaitToStart(Member& member, bool& waitedLong) override;
    bool MayStartNow(Member& member) override;
    void WentOut(Member& member) override;
    BackOffEnd BackOff(const std::string& reply) override;
    void Record(const Member& member, Outcome outcome, const std::string& cause,
                FollowUps& later) override;
    bool SetsLimits() const override { return m_limits.Active(); } // fixed for the run
    void Log(const std::string& line) override;
    bool ConnectFailed(CConnectFailureStreak::Server server, SessionStep step,
                       const std::string& reply) override;
    bool MayOpen(bool& trial) override;
    void Opened(bool trial, bool opened, SessionStep failedStep) override;
    void SignInLost(const std::string& reason) override;
    void WarnUncheckedCertificates() override;
    void WarnUnverifiedUpgrade() override;
    void WarnNoWindow(const std::string& missing) override;
    bool Aborted() const override { return m_abort.load() != 0; }
    void CatchUp() override;

    bool GoesOnLocked() const { return !Aborted() && m_nStopExitCode == kExitOk; }
    // The job's save after a recipient: at once, or with a window held back when the last one
    // is too recent (and made by the next save, by a network wait's CatchUp, or before any
    // other wait).
    void SaveAfterRecipient();
    // Makes the save held back, if one is.
    void SaveHeldBack();
    // TakeMember and TakeMemberAhead.
    bool Take(Member& member, bool ahead);
    // The next pending line: one left in line first, else the status file's next one.
    bool NextPendingLine(IStatusFile::PendingLine& pending);
    // Fails a member refused as too large in an earlier pass, without a message; false for
    // any other member.
    bool FailedAsTooLarge(const Member& member);
    // Counts a member that the pass could not reach, and why (under m_mutex).
    void CountFailure(const std::string& address, const std::string& name,
                      const std::string& cause);
    // Waits until `until` with the lock given up, in slices short enough for an abort, while
    // the counter says what the run waits for.
    void WaitUnlocked(std::unique_lock<std::mutex>& lock, CSendLimits::Clock::time_point until,
                      const std::string& reason);
    // Ends the run for today: the day's cap is reached; a place frees at `freesAt`.
    void PauseForTheDay(CDailyLedger::Seconds freesAt);

    IProgressView& m_view;
    CRunLogLines& m_lines;
    const std::atomic<int>& m_abort; // set by the user-interface thread
    JobInfo& m_job;
    const MessageContent& m_message;
    const ListInfo& m_list;
    Services m_services;

    // Held by every call of a session worker: the files, the member table, the job's counters,
    // the view and the log lines below are the run's, whichever thread records.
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
    bool m_bTlsWarningLogged = false;     // the unchecked-certificate warning, once per run
    bool m_bUpgradeWarningLogged = false; // the unverified-upgrade warning, once per run
    bool m_bNoWindowLogged = false;       // the note of a window the server cannot give, once
    CSendLimits m_limits;
    CFailureSummary m_failures;
    CProgressRate m_rate; // of the pass under way
    CConnectFailureStreak m_connectFailures;
    // Members whose message the server refused as too large, with the refusal: the retry
    // passes fail them at once instead of uploading the message again.
    std::map<std::string, std::string> m_tooLarge;
    // Members skipped as no longer subscribed, so that each is logged once a run.
    std::set<std::string> m_skipped;
    bool m_bLedgerErrorLogged = false;
    bool m_bOpeningProven = false; // a connection of the run opened since the last refusal
    bool m_bTrialOpening = false;  // a session opens alone until then (see MayOpen)
    std::condition_variable m_openingDecided; // the trial's outcome is known
    CHandBackQueue m_handBacks; // members of retired sessions, taken before the file's
    // Lines a take ahead left for their turn, taken before the file's next ones.
    std::deque<IStatusFile::PendingLine> m_leftInLine;
};
