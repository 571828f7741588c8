#pragma once

#include <string>

#include "app/IStatusFile.h"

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
    };

    // How a wait after the server's "not now" ended.
    enum class BackOffEnd
    {
        retry,   // the wait is over: connect again and try the same member
        fail,    // no wait: the member fails as any other refusal does
        aborted, // the user aborted during the wait
    };

    // How a member's delivery ended.
    enum class Outcome
    {
        sent,        // the server accepted the message
        failed,      // an error of this recipient, tried again in the next pass
        leftPending, // an abort cut the delivery short: neither sent nor an error
        handedBack,  // another session delivers it (see HandBack)
    };

    virtual ~ISessionDesk() = default;

    // The next pending member that is in the member table; the members that are not are
    // logged and counted as errors on the way. False at the end of the pass, after an abort
    // and when the run stopped short.
    virtual bool TakeMember(Member& member) = 0;
    // False once the pass takes no more members: after an abort or when the run stopped short.
    virtual bool GoesOn() const = 0;
    // Shows that the member's delivery begins.
    virtual void Starting(const Member& member) = 0;
    // Takes back the member of a session that cannot connect, for another session to deliver,
    // and retires that session for the rest of the pass: a server that takes fewer parallel
    // connections than the list asks for then gets as many as it takes. False for the last
    // session still at work, which then goes on as a lone session does.
    virtual bool HandBack(const Member& member) = 0;
    // Waits until the member's message may start within the list's limits (the sending rate,
    // a wait the server asked for) and gives it a place of the day (MAXPERDAY). True at once
    // when the list sets no limit. False when it must not start: after an abort or when the
    // run stopped during the wait, or when the day's cap is reached (the run then pauses).
    virtual bool WaitToStart(Member& member) = 0;
    // The same when no wait is needed; false (and nothing taken) otherwise. The next member's
    // envelope goes ahead of its turn only then.
    virtual bool MayStartNow(Member& member) = 0;
    // The server answered `reply`, which says "not now": waits before the session connects
    // again, within the run's BACKOFF time.
    virtual BackOffEnd BackOff(const std::string& reply) = 0;
    // Records how the member's delivery ended.
    virtual void Record(const Member& member, Outcome outcome) = 0;
    // Adds a line to the run's log.
    virtual void Log(const std::string& line) = 0;
    // Logs, once in the run, that the connections do not check the server's certificate.
    virtual void WarnUncheckedCertificates() = 0;
    // Whether the user asked to abort: every network wait asks it between its slices.
    virtual bool Aborted() const = 0;
};
