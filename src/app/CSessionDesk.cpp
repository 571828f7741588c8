#include "app/CSessionDesk.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "base/TextPieces.h"

#include "app/ExitCode.h"
#include "app/IMemberTable.h"
#include "app/LogText.h"
#include "config/DayText.h"
#include "transport/SmtpReply.h"

namespace
{

constexpr const char* kMemberNotFound = "Error! Member not in database: %s";
constexpr const char* kMemberUnsubscribed = "Skipped: %s is no longer subscribed (status %d)";
constexpr const char* kRecipientLine = "Recipient: \"%s\" <%s>";
constexpr const char* kTooLargeAgain = "%s (refused before: not sent again)";
constexpr const char* kNotFoundCause = "Not found in the member table";

constexpr const char* kBackingOff = "Waiting %d s: the server said: %s";
constexpr const char* kPausedForTheDay =
    "Paused: %d messages went through this list's server in the last 24 hours (MAXPERDAY=%d). "
    "The next one may go at %s UTC, in %s: the job stays in the outbox, start it again then "
    "to go on where it stopped";
constexpr const char* kLedgerError = "Error: Could not write the daily ledger: %s";
constexpr const char* kLedgerStop =
    "Stopped: the daily ledger could not be written (%s), so the list's daily cap (MAXPERDAY) "
    "could not be kept. The job stays in the outbox: free the disk or mend the ledger file, "
    "then start the job again to go on where it stopped";
constexpr const char* kTlsUnchecked =
    "Warning: TLS certificate checks are off for this list (TLSVERIFY=0)";
// "The server does not offer CHUNKING: messages go one at a time (WINDOW=1)"
constexpr const char* kNoWindow =
    "The server does not offer %s: messages go one at a time (WINDOW=1)";
constexpr const char* kUpgradeUnverified =
    "Warning: the mail server's TLS certificate could not be verified; the login went "
    "encrypted all the same. To require a verified certificate, set TLS=1 and TLSVERIFY=1 in "
    "the list's [SMTP] section (and TLSCAFILE for a private certificate authority)";

} // namespace

CSessionDesk::CSessionDesk(IRunRecords& run, std::mutex& mutex, CRunLogLines& lines,
                           const std::atomic<int>& abort, const CSendLimits::Settings& limits,
                           CDailyLedger* ledger)
    : m_run(run), m_mutex(mutex), m_lines(lines), m_abort(abort), m_limits(limits, ledger)
{
}

void CSessionDesk::BeginPass()
{
    const std::lock_guard lock(m_mutex);
    m_handBacks.Begin();
    m_leftInLine.clear();
}

void CSessionDesk::SessionJoins()
{
    const std::lock_guard lock(m_mutex);
    m_handBacks.Join();
}

void CSessionDesk::SessionEnds()
{
    const std::lock_guard lock(m_mutex);
    m_handBacks.Leave();
}

bool CSessionDesk::ResumesAlone()
{
    const std::lock_guard lock(m_mutex);
    return m_handBacks.ResumeAlone();
}

bool CSessionDesk::TakeMember(Member& member)
{
    return Take(member, false);
}

bool CSessionDesk::TakeMemberAhead(Member& member)
{
    return Take(member, true);
}

bool CSessionDesk::Take(Member& member, bool ahead)
{
    // Nothing of the member the caller held before (its places in the limits) carries over.
    member = {};
    std::unique_lock lock(m_mutex);
    if (GoesOnLocked() && m_handBacks.Take(member))
        return true;
    while (GoesOnLocked() && NextPendingLine(member.pending))
    {
        member.pending.address = std::string(base::Trim(member.pending.address));
        const std::string& address = member.pending.address;
        int status = kSubscribed;
        // The line is this session's now; the look-up (the member table has a lock of its
        // own, and a batch to answer from) leaves the other sessions to the run meanwhile.
        lock.unlock();
        const bool found = m_run.FindMember(address, member.name, status);
        lock.lock();
        if (!GoesOnLocked())
        {
            // Stopped during the look-up: the line stays pending, unmarked, for the next run.
            member = {};
            return false;
        }
        const bool subscribed = found && status == kSubscribed;
        if (ahead && (!subscribed || m_tooLarge.contains(address)))
        {
            m_leftInLine.push_back(std::move(member.pending));
            member = {};
            return false;
        }
        if (found && !subscribed)
        {
            // Unsubscribed (or bounced) since the job was counted: the member gets nothing and
            // is no failure; the status file keeps its line, which the manager reads as it is.
            // Once a run: every retry pass meets the line again.
            if (m_skipped.insert(address).second)
                m_lines.Add(FormatText(kMemberUnsubscribed, address.c_str(), status), false);
            continue;
        }
        if (found)
        {
            if (member.name.empty())
                member.name = address;
            if (FailedAsTooLarge(member))
                continue;
            return true;
        }
        m_lines.Add(FormatText(kMemberNotFound, address.c_str()), false);
        m_run.CountFailure(address, {}, kNotFoundCause);
    }
    return false;
}

bool CSessionDesk::NextPendingLine(IStatusFile::PendingLine& pending)
{
    if (m_leftInLine.empty())
        return m_run.NextPending(pending);
    pending = std::move(m_leftInLine.front());
    m_leftInLine.pop_front();
    return true;
}

bool CSessionDesk::FailedAsTooLarge(const Member& member)
{
    const auto refused = m_tooLarge.find(member.pending.address);
    if (refused == m_tooLarge.end())
        return false;
    const char* address = member.pending.address.c_str();
    m_lines.Add(FormatText(kRecipientLine, member.name.c_str(), address), false);
    m_lines.Add(FormatText(kLogCannotSend, address), false);
    const std::string again = FormatText(kTooLargeAgain, refused->second.c_str());
    m_lines.Add(FormatText(kLogResponse, again.c_str()), false);
    m_run.CountFailure(member.pending.address, member.name, refused->second);
    m_run.ShowProgress();
    return true;
}

bool CSessionDesk::GoesOn() const
{
    const std::lock_guard lock(m_mutex);
    return GoesOnLocked();
}

void CSessionDesk::Starting(const Member& member)
{
    const std::lock_guard lock(m_mutex);
    m_run.ShowCounter();
    m_lines.Add(FormatText(kRecipientLine, member.name.c_str(), member.pending.address.c_str()),
                false);
}

bool CSessionDesk::HandBack(const Member& member)
{
    const std::lock_guard lock(m_mutex);
    // Its place of the day is given up when the hand-back is recorded: the session that
    // takes the member over takes a place of its own.
    return m_handBacks.HandBack(member);
}

void CSessionDesk::GiveBack(const Member& member)
{
    const std::lock_guard lock(m_mutex);
    m_handBacks.GiveBack(member);
}

void CSessionDesk::Record(const Member& member, Outcome outcome, const std::string& cause,
                          FollowUps& later)
{
    // The status mark goes first: it is what a restarted job goes by, so the window in which a
    // crash can make the recipient receive a second copy stays as small as it can. The status
    // file keeps its marks under a lock of its own, so the run's lock is not held across the
    // write.
    std::string markError;
    const bool marked = outcome != Outcome::Sent || m_run.MarkSent(member.pending, markError);
    const std::lock_guard lock(m_mutex);
    bool holdsDayPlace = member.holdsDayPlace;
    if (outcome != Outcome::Sent)
        m_limits.Release(holdsDayPlace);
    // Cut short by an abort: the recipient stays pending for the next run and is not counted.
    if (outcome == Outcome::LeftPending)
        return;
    m_run.DeliveryEnded();
    if (outcome == Outcome::Sent)
        RecordSent(member, holdsDayPlace, {marked, markError}, later);
    else
    {
        m_run.CountFailure(member.pending.address, member.name, cause);
        if (SaysTooLarge(cause))
            m_tooLarge[member.pending.address] = cause;
    }
    m_run.ShowProgress();
    // Atomic but not synced: a crash or kill leaves the last counters whole. Only a power cut
    // can bring back older counters, and they are only progress: a restarted job recounts
    // them from the status file, which is what decides who still gets a message. A disk sync
    // here would cost more than sending the message itself.
    later.push_back(
        [this]
        {
            const std::lock_guard followUpLock(m_mutex);
            m_run.SaveAfterRecipient();
        });
}

void CSessionDesk::RecordSent(const Member& member, bool holdsDayPlace, const Mark& mark,
                              FollowUps& later)
{
    m_connectFailures.Delivered();
    CountInLedger(holdsDayPlace);
    m_run.CountSent(member.pending.address, mark.landed, mark.error);
    // The member table batches the counts under a lock of its own: not the run's.
    later.push_back([this, address = member.pending.address] { m_run.CountReceived(address); });
}

void CSessionDesk::CountInLedger(bool holdsDayPlace)
{
    std::string ledgerError;
    if (m_limits.Accepted(daytext::SecondsSince1970(), holdsDayPlace, ledgerError) ||
        m_bLedgerErrorLogged)
        return;
    m_lines.Add(FormatText(kLedgerError, ledgerError.c_str()), false);
    m_bLedgerErrorLogged = true;
    // A message the ledger cannot count would let the day's cap be passed: the run stops after
    // the messages already on their way, and the job waits.
    if (!m_run.Stopped())
        m_run.StopRun(kExitLedger, FormatText(kLedgerStop, ledgerError.c_str()),
                      IRunRecords::kCaptionStopped);
}

void CSessionDesk::CatchUp()
{
    if (!m_run.SaveDue())
        return;
    const std::lock_guard lock(m_mutex);
    m_run.SaveAfterRecipient();
}

bool CSessionDesk::WaitToStart(Member& member, bool& waitedLong)
{
    waitedLong = false;
    if (!m_limits.Active())
        return true;
    // Servers keep an idle connection for five minutes at least (RFC 5321 section
    // 4.5.3.2.7); after a minute's wait the session connects anew rather than find out.
    constexpr auto kLongWait = std::chrono::seconds(60);
    std::unique_lock lock(m_mutex);
    const auto begin = CSendLimits::Clock::now();
    bool waited = false;
    while (GoesOnLocked())
    {
        const auto now = CSendLimits::Clock::now();
        const CSendLimits::Verdict verdict =
            m_limits.ToStart(now, daytext::SecondsSince1970(), member.holdsDayPlace, false);
        switch (verdict.kind)
        {
        case CSendLimits::Verdict::Kind::Start:
            if (waited)
                m_run.ShowCounter();
            waitedLong = now - begin >= kLongWait;
            return true;
        case CSendLimits::Verdict::Kind::DayFull:
            PauseForTheDay(verdict.freesAt);
            return false;
        case CSendLimits::Verdict::Kind::Wait:
            WaitUnlocked(lock, verdict.until, verdict.reason);
            waited = true;
            break;
        }
    }
    return false;
}

bool CSessionDesk::MayStartNow(Member& member)
{
    if (!m_limits.Active())
        return true;
    const std::lock_guard lock(m_mutex);
    const auto now = CSendLimits::Clock::now();
    if (!GoesOnLocked() ||
        m_limits.ToStart(now, daytext::SecondsSince1970(), member.holdsDayPlace).kind !=
            CSendLimits::Verdict::Kind::Start)
        return false;
    member.rateStamp = now;
    return true;
}

void CSessionDesk::WentOut(Member& member)
{
    if (!member.rateStamp)
        return;
    const std::lock_guard lock(m_mutex);
    const auto now = CSendLimits::Clock::now();
    m_limits.Sent(*member.rateStamp, now);
    member.rateStamp = now;
}

ISessionDesk::BackOffEnd CSessionDesk::BackOff(const std::string& reply)
{
    std::unique_lock lock(m_mutex);
    const auto now = CSendLimits::Clock::now();
    bool joined = false;
    const std::optional<CSendLimits::Clock::time_point> until = m_limits.BackOff(now, joined);
    if (!until)
        return BackOffEnd::Fail;
    // Logged once per wait, by the session that began it.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(*until - now).count();
    if (!joined)
        m_lines.Add(FormatText(kBackingOff, static_cast<int>(seconds), reply.c_str()), false);
    while (!Aborted() && CSendLimits::Clock::now() < *until)
        WaitUnlocked(lock, *until, CSendLimits::kBackoffReason);
    m_run.ShowCounter();
    return Aborted() ? BackOffEnd::Aborted : BackOffEnd::Retry;
}

void CSessionDesk::WaitUnlocked(std::unique_lock<std::mutex>& lock,
                                CSendLimits::Clock::time_point until, const std::string& reason)
{
    // An abort is seen within this slice.
    constexpr auto kSlice = std::chrono::milliseconds(200);
    const auto now = CSendLimits::Clock::now();
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(until - now).count();
    m_run.ShowWaiting(static_cast<int>(seconds), reason);
    lock.unlock();
    std::this_thread::sleep_for(std::min<CSendLimits::Clock::duration>(until - now, kSlice));
    lock.lock();
}

void CSessionDesk::PauseForTheDay(CDailyLedger::Seconds freesAt)
{
    if (m_run.Stopped())
        return;
    const CDailyLedger::Seconds today = daytext::SecondsSince1970();
    const int cap = m_limits.GetSettings().maxPerDay;
    m_run.Pause(FormatText(kPausedForTheDay, cap, cap, daytext::UtcText(freesAt).c_str(),
                           daytext::SpanText(freesAt - today).c_str()));
}

void CSessionDesk::Log(const std::string& line)
{
    const std::lock_guard lock(m_mutex);
    m_lines.Add(line, false);
}

bool CSessionDesk::ConnectFailed(CConnectFailureStreak::Server server, SessionStep step,
                                 const std::string& reply)
{
    const std::lock_guard lock(m_mutex);
    if (m_connectFailures.Failed(server, step, reply) && !m_run.Stopped())
        m_run.StopRun(kExitServerRefused, m_connectFailures.StopText(),
                      IRunRecords::kCaptionStopped);
    return m_run.Stopped();
}

bool CSessionDesk::MayOpen(bool& trial)
{
    // Short enough for an abort to be noticed at once.
    constexpr auto kAbortSlice = std::chrono::milliseconds(50);
    std::unique_lock lock(m_mutex);
    while (GoesOnLocked() && !m_bOpeningProven && m_bTrialOpening)
        m_openingDecided.wait_for(lock, kAbortSlice);
    if (!GoesOnLocked())
        return false;
    trial = !m_bOpeningProven;
    m_bTrialOpening = m_bTrialOpening || trial;
    return true;
}

void CSessionDesk::Opened(bool trial, bool opened, SessionStep failedStep)
{
    {
        const std::lock_guard lock(m_mutex);
        if (opened)
            m_bOpeningProven = true;
        // A failure the server repeats for every connection (the TCP connection, which fails
        // now and then, is not one) makes the sessions try one at a time again.
        else if (CConnectFailureStreak::RepeatsItself(failedStep))
            m_bOpeningProven = false;
        if (trial)
            m_bTrialOpening = false;
    }
    m_openingDecided.notify_all();
}

void CSessionDesk::SignInLost(const std::string& reason)
{
    const std::lock_guard lock(m_mutex);
    if (!m_run.Stopped())
        m_run.StopRun(kExitSignIn, reason, IRunRecords::kCaptionSignIn);
}

void CSessionDesk::WarnUncheckedCertificates()
{
    const std::lock_guard lock(m_mutex);
    if (!m_bTlsWarningLogged)
        m_lines.Add(kTlsUnchecked, false);
    m_bTlsWarningLogged = true;
}

void CSessionDesk::WarnNoWindow(const std::string& missing)
{
    const std::lock_guard lock(m_mutex);
    if (!m_bNoWindowLogged)
        m_lines.Add(FormatText(kNoWindow, missing.c_str()), false);
    m_bNoWindowLogged = true;
}

void CSessionDesk::WarnUnverifiedUpgrade()
{
    const std::lock_guard lock(m_mutex);
    if (!m_bUpgradeWarningLogged)
        m_lines.Add(kUpgradeUnverified, false);
    m_bUpgradeWarningLogged = true;
}
