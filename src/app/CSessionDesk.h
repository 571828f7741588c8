#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "app/CConnectFailureStreak.h"
#include "app/CDailyLedger.h"
#include "app/CHandBackQueue.h"
#include "app/CRunLogLines.h"
#include "app/CSendLimits.h"
#include "app/IRunRecords.h"
#include "app/ISessionDesk.h"
#include "app/IStatusFile.h"

// The send run's desk for its session workers (see ISessionDesk), beside its passes: it shares
// each pass's pending members out, takes back those of sessions that retire, holds the list's
// limits (the sending rate, the waits after "not now", the places of the day) and waits for
// them, lets the sessions open one at a time until a login is proven, counts the connection
// failures in a row and warns once a run of what a connection lacks. What it records reaches
// the status file, the counters, the view and the job file through the run (IRunRecords).
//
// The calls hold the run's lock, as the run's own work on those does, so that the counters, the
// view and the log stay exact whatever the number of sessions; the work that is slow beside
// them goes without it, under the lock of what it writes: a member's look-up and its received
// count (the member table's), its status mark (the status file's), so that every file still
// has one writer at a time.
class CSessionDesk : public ISessionDesk
{
public:
    // `run`, `mutex` (the run's lock), `lines`, `abort` and `ledger` (loaded; needed with a
    // daily cap only) outlive the desk.
    CSessionDesk(IRunRecords& run, std::mutex& mutex, CRunLogLines& lines,
                 const std::atomic<int>& abort, const CSendLimits::Settings& limits,
                 CDailyLedger* ledger);
    CSessionDesk(const CSessionDesk&) = delete;
    CSessionDesk& operator=(const CSessionDesk&) = delete;

    // A pass begins: its first session is at work, no member is handed back or left in line.
    void BeginPass();
    // Another session of the pass is at work.
    void SessionJoins();
    // A session ended its work (one that retired was uncounted when it handed its member back).
    void SessionEnds();
    // Once every session of the pass ended: true when a member was handed back after the
    // others found the pass at its end, for one session to deliver alone.
    bool ResumesAlone();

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

private:
    bool GoesOnLocked() const { return !Aborted() && !m_run.Stopped(); }
    // TakeMember and TakeMemberAhead.
    bool Take(Member& member, bool ahead);
    // The next pending line: one left in line first, else the status file's next one.
    bool NextPendingLine(IStatusFile::PendingLine& pending);
    // Fails a member refused as too large in an earlier pass, without a message; false for
    // any other member.
    bool FailedAsTooLarge(const Member& member);
    // Whether a status mark landed, and why not.
    struct Mark
    {
        bool landed = true;
        std::string error;
    };
    // Record's part for a member whose message went through, holding a place of the day or
    // not, once its status mark was made.
    void RecordSent(const Member& member, bool holdsDayPlace, const Mark& mark, FollowUps& later);
    // Counts the accepted message in the day's ledger; a ledger that cannot be written stops
    // the run.
    void CountInLedger(bool holdsDayPlace);
    // Waits until `until` with the lock given up, in slices short enough for an abort, while
    // the counter says what the run waits for.
    void WaitUnlocked(std::unique_lock<std::mutex>& lock, CSendLimits::Clock::time_point until,
                      const std::string& reason);
    // Ends the run for today: the day's cap is reached; a place frees at `freesAt`.
    void PauseForTheDay(CDailyLedger::Seconds freesAt);

    IRunRecords& m_run;
    std::mutex& m_mutex; // the run's: held by every call
    CRunLogLines& m_lines;
    const std::atomic<int>& m_abort; // set by the user-interface thread

    CSendLimits m_limits;
    CConnectFailureStreak m_connectFailures;
    CHandBackQueue m_handBacks; // members of retired sessions, taken before the file's
    // Lines a take ahead left for their turn, taken before the file's next ones.
    std::deque<IStatusFile::PendingLine> m_leftInLine;
    // Members whose message the server refused as too large, with the refusal: the retry
    // passes fail them at once instead of uploading the message again.
    std::map<std::string, std::string> m_tooLarge;
    // Members skipped as no longer subscribed, so that each is logged once a run.
    std::set<std::string> m_skipped;
    bool m_bLedgerErrorLogged = false;
    bool m_bOpeningProven = false; // a connection of the run opened since the last refusal
    bool m_bTrialOpening = false;  // a session opens alone until then (see MayOpen)
    std::condition_variable m_openingDecided; // the trial's outcome is known
    bool m_bTlsWarningLogged = false;         // the unchecked-certificate warning, once per run
    bool m_bUpgradeWarningLogged = false;     // the unverified-upgrade warning, once per run
    bool m_bNoWindowLogged = false;           // the note of a window the server cannot give, once
};
