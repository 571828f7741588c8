#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/CConnectFailureStreak.h"
#include "app/IStatusFile.h"
#include "transport/SessionStep.h"

// What a mail session's worker asks of the send run it works for. The calls may come from
// every session's thread at once: behind them the run keeps one writer for the status file,
// the member table, the job file and the log, and the counters and the view exact.
class ISessionDesk
{
public:
    // A pending member taken for delivery.
    struct Member
    {
        IStatusFile::PendingLine pending;
        std::string name; // as in the member table, or the address when the table has none
        bool holdsDayPlace = false; // its message holds one of the day's places (MAXPERDAY)
        // When its message took its place in the rate's window (RATE), if it took one.
        std::optional<std::chrono::steady_clock::time_point> rateStamp;
    };

    // How a wait after the server's "not now" ended.
    enum class BackOffEnd
    {
        Retry,   // the wait is over: connect again and try the same member
        Fail,    // no wait: the member fails as any other refusal does
        Aborted, // the user aborted during the wait
    };

    // How a member's delivery ended.
    enum class Outcome
    {
        Sent,        // the server accepted the message
        Failed,      // an error of this recipient, tried again in the next pass
        LeftPending, // an abort cut the delivery short: neither sent nor an error
        HandedBack,  // another session delivers it (see HandBack)
    };

    virtual ~ISessionDesk() = default;

    // The next pending member that is in the member table; the members that are not are
    // logged and counted as errors on the way. False at the end of the pass, after an abort
    // and when the run stopped short.
    virtual bool TakeMember(Member& member) = 0;
    // The same for a member taken ahead of its turn, while the member in hand is on its way: a
    // member whose turn brings log lines of its own (not in the member table, refused as too
    // large before) is not taken but left first in line for TakeMember, so that the lines keep
    // their place after those of the member in hand. False then too.
    virtual bool TakeMemberAhead(Member& member) = 0;
    // False once the pass takes no more members: after an abort or when the run stopped short.
    virtual bool GoesOn() const = 0;
    // Shows that the member's delivery begins.
    virtual void Starting(const Member& member) = 0;
    // Takes back the member of a session that cannot connect, for another session to deliver,
    // and retires that session for the rest of the pass: a server that takes fewer parallel
    // connections than the list asks for then gets as many as it takes. False for the last
    // session still at work, which then goes on as a lone session does.
    virtual bool HandBack(const Member& member) = 0;
    // Takes back the member a retiring session had taken ahead of the one it handed back, for
    // another session to deliver.
    virtual void GiveBack(const Member& member) = 0;
    // Waits until the member's message may start within the list's limits (the sending rate,
    // a wait the server asked for, a place of the day), without taking its place: the session
    // then connects if it must and takes the place with MayStartNow right before the message
    // goes out. True at once when the list sets no limit; `waitedLong` tells a wait long
    // enough for a server to drop an idle connection. False when the message must not start:
    // after an abort or when the run stopped during the wait, or when the day's cap is
    // reached (the run then pauses).
    virtual bool WaitToStart(Member& member, bool& waitedLong) = 0;
    // Takes the member's places in the limits (the rate's window, a place of the day) when no
    // wait is needed; false (and nothing taken) otherwise. True when the list sets no limit.
    virtual bool MayStartNow(Member& member) = 0;
    // The member's MAIL FROM has gone out (the call that wrote it has returned): its place in
    // the rate's window counts from now.
    virtual void WentOut(Member& member) = 0;
    // The server answered `reply`, which says "not now": waits before the session connects
    // again, within the run's BACKOFF time.
    virtual BackOffEnd BackOff(const std::string& reply) = 0;
    // What is left of recording a delivery once its outcome is on record: the work that only
    // follows the status mark and the counters (the member's received count in the member
    // table, the job file's save). Each piece takes the lock it needs itself.
    using FollowUps = std::vector<std::function<void()>>;

    // Records how the member's delivery ended; for a failure, `cause` is the server's reply or
    // what else ended it. The status mark, the counters, the view and the day's ledger are up
    // to date when it returns; the rest is added to `later`, for the session to do while it
    // waits for the server, all of it before it records another member or ends its work.
    virtual void Record(const Member& member, Outcome outcome, const std::string& cause,
                        FollowUps& later) = 0;
    // Whether the list sets a limit that WaitToStart may wait for (a rate, a day's cap, waits
    // after "not now" replies).
    virtual bool SetsLimits() const = 0;
    // Adds a line to the run's log.
    virtual void Log(const std::string& line) = 0;
    // The connection to `server` failed at `step` with `reply`. True when the run stops for it
    // (the same failure came too often in a row, or the run stopped already): the member then
    // stays pending instead of failing.
    virtual bool ConnectFailed(CConnectFailureStreak::Server server, SessionStep step,
                               const std::string& reply) = 0;
    // Asked before a session opens its connection. Until one login of the run has succeeded,
    // and again after a connection was turned away (a refused login, say), the sessions open
    // theirs one at a time, each waiting for the outcome of the one before: a wrong password
    // is then tried once per attempt of the run, not once per session, and the third refusal
    // stops the run. True when this session may open now (`trial`: it opens alone, and its
    // outcome decides for the others); false when the run stops meanwhile.
    virtual bool MayOpen(bool& trial) = 0;
    // The outcome of the opening MayOpen allowed, with the step it failed at.
    virtual void Opened(bool trial, bool opened, SessionStep failedStep) = 0;
    // The list's sign-in is missing or no longer accepted (`reason` says so and what to do):
    // the run stops, every member not yet reached stays pending.
    virtual void SignInLost(const std::string& reason) = 0;
    // Logs, once in the run, that the connections do not check the server's certificate.
    virtual void WarnUncheckedCertificates() = 0;
    // Logs, once in the run, that a login went encrypted over a connection whose certificate
    // could not be verified, and how to require a verified one.
    virtual void WarnUnverifiedUpgrade() = 0;
    // Logs, once in the run, that the server lacks `missing` ("CHUNKING") for the list's
    // window, so that its messages go one at a time.
    virtual void WarnNoWindow(const std::string& missing) = 0;
    // Whether the user asked to abort: every network wait asks it between its slices.
    virtual bool Aborted() const = 0;
    // Asked between the slices of every network wait too: the run does what it held back to
    // keep up with many messages a second (a save of the job file), once it is due.
    virtual void CatchUp() = 0;
};
