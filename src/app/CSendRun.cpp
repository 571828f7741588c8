#include "app/CSendRun.h"

#include <memory>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "base/TextPieces.h"
#include "platform/Clock.h"

#include "app/CSessionWorker.h"
#include "app/LogText.h"
#include "config/DateTexts.h"
#include "config/DayText.h"
#include "transport/SmtpReply.h"

namespace
{

constexpr const char* kCaptionError = "Error";
constexpr const char* kCaptionStopped = "Stopped";
constexpr const char* kCaptionSignIn = "Sign-in needed";
constexpr const char* kStoppedBySignal =
    "Stopped by %s: %d of %d members still pending; start the job again to go on";
constexpr const char* kAbortedPending = "Aborted: %d of %d members still pending";

// Send run texts.
constexpr const char* kQueryRecipients = "Query recipients from database";
constexpr const char* kRecipientsCount = "Recipients: %d";
constexpr const char* kCountRecipients = "Count recipients from database file";
constexpr const char* kCannotOpenForUpdate = "Error: Could not open (RW) %s: %s";
constexpr const char* kMemberNotFound = "Error! Member not in database: %s";
constexpr const char* kMemberUnsubscribed = "Skipped: %s is no longer subscribed (status %d)";
constexpr const char* kRecipientLine = "Recipient: \"%s\" <%s>";
constexpr const char* kTooLargeAgain = "%s (refused before: not sent again)";
constexpr const char* kRetryErrors = "Retry Errors... (%d)";
constexpr const char* kTotals = "Total:%d Sent:%d Errors:%d";
constexpr const char* kFailuresHeading = "Failures by cause:";
constexpr const char* kNotFoundCause = "Not found in the member table";
constexpr const char* kEndLine = "End: %s";
constexpr const char* kCounterText = "%d / %d   Sent: %d   Errors: %d   Retry: %d";
constexpr const char* kCounterWithRate = "%s   %s";
constexpr const char* kDataSourceError = "Error: %s";
constexpr const char* kJobSaveError = "Error: Could not save the job file: %s";
// A job is filed with its end on the disk, or not at all: one filed with an empty END_DATE
// would read as a run that never ended.
constexpr const char* kEndNotSaved =
    "Error: The end of the run could not be saved in the job file (%s). The job stays in the "
    "outbox, not filed: free the disk, then start the job again to file it; the members "
    "reached are marked in its status file and get no second copy";
// A job whose count is not on the disk would be counted afresh from the member table by the
// next start, and every member reached meanwhile would get a second copy.
constexpr const char* kCountNotSaved =
    "Error: The job's count could not be saved in the job file before the first message (%s). "
    "Nothing was sent and the job stays in the outbox: free the disk, then start the job again";
constexpr const char* kStatusWriteError = "Error: Could not write the status file: %s";
constexpr const char* kStatusMarkError =
    "Error: Could not write the status file: %s. The delivery to %s is not recorded there: "
    "that member may get a second copy when the job is started again";
constexpr const char* kMemberQueryError = "Error: Could not read the members of table %s: %s";
// A job counted before is never counted again from the member table: the members it has
// reached are still pending there, so a fresh count would send them second copies.
constexpr const char* kStatusFileLost =
    "Error: The status file %s %s, although the job was counted before (%d recipients). The "
    "job stays in the outbox: restore the file and start the job again. It is not rebuilt "
    "from the member table, as that would send second copies to the members already reached";
constexpr const char* kStatusFileMissing = "is missing";
constexpr const char* kStatusFileUnreadable = "cannot be read (%s)";

constexpr const char* kWaiting = "%s   Waiting %d s: %s";
constexpr const char* kBackingOff = "Waiting %d s: the server said: %s";
constexpr const char* kCaptionPaused = "Paused";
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
constexpr const char* kKeyOpenToOthers =
    "Warning: the DKIM key file %s can be read by other users; chmod 600 it";
constexpr const char* kStoreOpenToOthers =
    "Warning: the list's sign-in store %s is open to other users; chmod go= it";
// "The server does not offer CHUNKING: messages go one at a time (WINDOW=1)"
constexpr const char* kNoWindow =
    "The server does not offer %s: messages go one at a time (WINDOW=1)";
constexpr const char* kUpgradeUnverified =
    "Warning: the mail server's TLS certificate could not be verified; the login went "
    "encrypted all the same. To require a verified certificate, set TLS=1 and TLSVERIFY=1 in "
    "the list's [SMTP] section (and TLSCAFILE for a private certificate authority)";

// The pass's connection to the member table, ended on every way out of the pass.
class CPassConnection
{
public:
    explicit CPassConnection(IMemberTable& members) : m_members(members) {}
    ~CPassConnection() { m_members.Close(); }
    CPassConnection(const CPassConnection&) = delete;
    CPassConnection& operator=(const CPassConnection&) = delete;

private:
    IMemberTable& m_members;
};

} // namespace

CSendRun::CSendRun(IProgressView& view, CRunLogLines& lines, const std::atomic<int>& abort,
                   JobInfo& job, const MessageContent& message, const ListInfo& list,
                   const Services& services, CProgressRate::Now clock)
    : m_view(view), m_lines(lines), m_abort(abort), m_job(job), m_message(message), m_list(list),
      m_services(services), m_limits({list.m_nSmtpRateMessages, list.m_nSmtpRateSeconds,
                                      list.m_nSmtpBackoff, list.m_nSmtpMaxPerDay},
                                     services.ledger),
      m_rate(list.m_nSmtpRateMessages, list.m_nSmtpRateSeconds,
             clock ? std::move(clock) : CProgressRate::Now(CProgressRate::Clock::now))
{
    // Every file the message names is checked before each delivery: a member is never recorded
    // as reached by a message that lacks one of them, whether it was missing from the start or
    // disappeared later.
    for (const std::string& path : m_message.attachmentPaths)
        m_startFiles.push_back(path);
    for (const InlinePart& part : m_message.inlineParts)
        m_startFiles.push_back(part.path);
}

int CSendRun::Run()
{
    m_bCountOnDisk = m_job.m_nRecipients > 0; // as the job file was loaded
    m_nPass = 0;
    RunPass();
    for (int pass = 1; pass <= kRetryPasses; ++pass)
    {
        if (m_nStopExitCode != kExitOk || m_job.m_nErrors == 0 || Aborted())
            break;
        m_lines.Add(FormatText(kRetryErrors, m_job.m_nErrors), false);
        m_nPass = pass;
        RunPass();
    }

    // Members not reached: neither marked in the status file nor given up.
    const int pending = m_job.m_nRecipients - (m_job.m_nSent - m_job.m_nErrors);
    if (m_nStopExitCode == kExitOk && Aborted() && m_services.stopCause != nullptr &&
        !m_services.stopCause->empty())
        StopRun(kExitStopped,
                FormatText(kStoppedBySignal, m_services.stopCause->c_str(), pending,
                           m_job.m_nRecipients),
                kCaptionStopped);
    if (m_nStopExitCode != kExitOk)
    {
        m_lines.Add(m_strStopReason, true); // the lines of the run so far are written out with it
        return m_nStopExitCode;
    }
    if (Aborted())
        m_lines.Add(FormatText(kAbortedPending, pending, m_job.m_nRecipients), false);
    else
    {
        // Every recipient has been dealt with, those skipped as no longer members included:
        // the bar ends full.
        m_view.SetProgressRange(0, m_job.m_nRecipients);
        m_view.SetProgressPos(m_job.m_nRecipients);
    }
    // The end the job file holds, until the save below records this one.
    const std::pair<std::string, std::string> lastEnd{m_job.m_strEndDate, m_job.m_strEndTime};
    const platform::LocalTime now = platform::LocalNow();
    m_job.m_strEndDate = FormatDate(now);
    m_job.m_strEndTime = FormatTime(now);
    m_lines.Add({}, false);
    m_lines.Add(
        FormatText(kTotals, m_job.m_nRecipients, m_job.m_nSent - m_job.m_nErrors, m_job.m_nErrors),
        false);
    if (!m_failures.IsEmpty())
    {
        m_lines.Add(kFailuresHeading, false);
        for (const std::string& line : m_failures.GroupLines())
            m_lines.Add(line, false);
    }
    m_lines.Add(FormatText(kEndLine, FormatLogTime(now).c_str()), false);
    // Saved before the log's final write, so that a save that fails is the log's last line.
    std::string error;
    if (!TrySaveJob(platform::ReplaceDurability::Durable, error))
    {
        std::tie(m_job.m_strEndDate, m_job.m_strEndTime) = lastEnd;
        StopRun(kExitJobFile, FormatText(kEndNotSaved, error.c_str()), kCaptionError);
        m_lines.Add(m_strStopReason, true);
        return m_nStopExitCode;
    }
    m_lines.Add({}, true);
    return kExitOk;
}

bool CSendRun::RunPass()
{
    std::string failure;
    if (!m_services.members.Open(failure))
    {
        // Nothing can be recorded without the member table: the program ends and the job
        // waits in the outbox.
        StopRun(kExitDataSource, FormatText(kDataSourceError, failure.c_str()), kCaptionError);
        return false;
    }
    const CPassConnection connection(m_services.members);

    if (m_job.m_nRecipients == 0)
    {
        if (!BuildStatusFile())
            return false;
    }
    else if (!RecountStatusFile())
        return false;
    if (m_job.m_nRecipients == 0)
        return false;

    // Like the error count, the failures are those of the last pass: it tries every member
    // still pending again.
    m_job.m_nErrors = 0;
    m_failures.Clear();
    ShowCounter();
    WriteRunHeaderOnce();
    // Once a run, under its header, as ssh warns of a private key others may read.
    if (m_nPass == 0 && m_list.m_pDkimKey && m_list.m_pDkimKey->IsOpenToOthers())
        m_lines.Add(FormatText(kKeyOpenToOthers, m_list.m_strDkimKeyFile.c_str()), false);
    if (m_nPass == 0)
        for (const std::string& path : m_services.openSecrets)
            m_lines.Add(FormatText(kStoreOpenToOthers, path.c_str()), false);
    // The start of the pass is on the disk before its first message goes out; the saves after
    // each recipient then only move the counters on. Without the job's count there, no message
    // may go out at all.
    std::string error;
    if (!TrySaveJob(platform::ReplaceDurability::Durable, error))
    {
        if (!m_bCountOnDisk)
        {
            StopRun(kExitJobFile, FormatText(kCountNotSaved, error.c_str()), kCaptionError);
            return false;
        }
        LogJobSaveError(error);
    }
    m_view.SetProgressRange(0, m_job.m_nRecipients);
    m_view.SetProgressStep(1);
    m_view.SetProgressPos(m_job.m_nSent);

    if (!m_services.status.Open(error))
    {
        // No delivery could be recorded: the job stays in the outbox for a restart instead of
        // being filed with its members unsent.
        StopRun(kExitStatusFile,
                FormatText(kCannotOpenForUpdate, m_services.status.Path().c_str(), error.c_str()),
                kCaptionError);
        return false;
    }

    {
        const std::lock_guard lock(m_mutex);
        m_rate.Restart();
    }
    RunSessions();
    if (m_services.ledger != nullptr)
        m_services.ledger->Sync();

    ShowCounter();
    // The pass's last marks reach the disk here; if they cannot, a restart could repeat them.
    if (!m_services.status.Close(error) && m_nStopExitCode == kExitOk)
        StopRun(kExitStatusFile, FormatText(kStatusWriteError, error.c_str()), kCaptionError);
    return true;
}

void CSendRun::RunSessions()
{
    // A list that signs has its messages rendered and signed ahead on a few threads of its own.
    CRenderPool pool(m_list.m_pDkimKey ? CRenderPool::SigningThreads() : 0);
    const CSessionWorker::MessageSource source{m_message, m_list, m_fileBodies, m_startFiles,
                                               m_list.m_pDkimKey ? &pool : nullptr};
    ISessionDesk& desk = *this;
    std::vector<std::unique_ptr<CSessionWorker>> workers;
    for (IMailSession& session : m_services.sessions)
        workers.push_back(std::make_unique<CSessionWorker>(session, desk, source));
    if (workers.empty())
        return;
    m_handBacks.Begin();
    m_leftInLine.clear();
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers.size(); ++i)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_handBacks.Join();
        }
        try
        {
            threads.emplace_back(&CSendRun::RunWorker, this, std::ref(*workers[i]));
        }
        catch (const std::system_error&)
        {
            // A session whose thread cannot be started takes no members: the others share
            // them out.
            const std::lock_guard lock(m_mutex);
            m_handBacks.Leave();
            break;
        }
    }
    RunWorker(*workers.front());
    for (std::thread& thread : threads)
        thread.join();
    // A session may retire just after the others found the file at its end: its member is
    // delivered here, by a session that is now the only one at work.
    if (m_handBacks.ResumeAlone())
        RunWorker(*workers.front());
}

void CSendRun::RunWorker(CSessionWorker& worker)
{
    // A session that retired was uncounted when it handed its member back.
    if (!worker.Run())
        return;
    const std::lock_guard lock(m_mutex);
    m_handBacks.Leave();
}

bool CSendRun::BuildStatusFile()
{
    m_job.m_nSent = 0;
    StatusFileText addresses;
    PendingMemberHandlers handlers;
    handlers.opened = [this] { m_lines.Add(kQueryRecipients, false); };
    handlers.counted = [this, &addresses](long count)
    {
        if (count > 0)
            addresses.Reserve(static_cast<std::size_t>(count));
        m_view.SetProgressRange(0, static_cast<int>(count));
        m_view.SetProgressStep(1);
        m_view.SetProgressPos(0);
        return count > 0;
    };
    handlers.member = [this, &addresses](const std::string& address)
    {
        addresses.Add(address);
        m_view.StepProgress();
        return true;
    };

    std::string error;
    if (!m_services.members.ReadPending(handlers, error))
    {
        // A selection that fails is not an empty list: the job stays in the outbox, uncounted,
        // until the table can be read.
        StopRun(kExitDataSource,
                FormatText(kMemberQueryError, m_list.m_strTable.c_str(), error.c_str()),
                kCaptionError);
        return false;
    }
    if (!addresses.IsEmpty() && m_services.status.Write(addresses, error))
    {
        m_job.m_nRecipients = static_cast<int>(addresses.Count());
        // Not synced: the pass saves the job again, synced, before its first message. A power
        // cut before that can only bring back an uncounted job, whose status file is then
        // built anew from the member table, where nobody has been reached yet.
        SaveJob(platform::ReplaceDurability::Atomic);
    }
    else if (!addresses.IsEmpty())
    {
        // Without its status file the job cannot run: it stays in the outbox for a restart
        // instead of being filed as sent to nobody.
        StopRun(kExitStatusFile, FormatText(kStatusWriteError, error.c_str()), kCaptionError);
    }
    m_lines.Add(FormatText(kRecipientsCount, m_job.m_nRecipients), false);
    return m_job.m_nRecipients > 0;
}

bool CSendRun::RecountStatusFile()
{
    m_lines.Add(kCountRecipients, false);
    const int counted = m_job.m_nRecipients;
    m_job.m_nSent = 0;
    m_job.m_nRecipients = 0;
    int recipients = 0;
    int delivered = 0;
    bool missing = false;
    std::string error;
    if (!m_services.status.Count(recipients, delivered, missing, error))
    {
        // The job file keeps its counters: the run is not saved from here on.
        const std::string state = missing ? std::string(kStatusFileMissing)
                                          : FormatText(kStatusFileUnreadable, error.c_str());
        StopRun(
            kExitStatusLost,
            FormatText(kStatusFileLost, m_services.status.Path().c_str(), state.c_str(), counted),
            kCaptionError);
        return false;
    }
    m_job.m_nRecipients = recipients;
    m_job.m_nSent = delivered;
    return true;
}

void CSendRun::StopRun(int exitCode, const std::string& reason, const char* caption)
{
    m_strStopReason = reason;
    m_nStopExitCode = exitCode;
    // The box waits for a person, who may end the program instead: the run's lines are on the
    // disk first.
    m_lines.WriteSoFar();
    m_view.ShowMessageBox(MessageBoxText(reason), caption, IProgressView::Icon::Error);
}

void CSendRun::WriteRunHeaderOnce()
{
    m_job.m_strStartDate = std::string(base::TrimRight(m_job.m_strStartDate));
    if (!m_job.m_strStartDate.empty())
        return;
    const platform::LocalTime now = platform::LocalNow();
    m_job.m_strStartDate = FormatDate(now);
    m_job.m_strStartTime = FormatTime(now);
    m_lines.WriteHeader(now, m_message.subject, m_message.listName, m_job.m_strJobId);
}

void CSendRun::ShowCounter()
{
    const std::string rate = m_rate.Text(m_job.m_nRecipients - m_job.m_nSent);
    m_view.SetRateText(rate);
    m_view.SetCounterText(CounterText(rate));
}

std::string CSendRun::CounterText(const std::string& rate) const
{
    const std::string counts =
        FormatText(kCounterText, m_job.m_nSent, m_job.m_nRecipients,
                   m_job.m_nSent - m_job.m_nErrors, m_job.m_nErrors, m_nPass);
    return rate.empty() ? counts : FormatText(kCounterWithRate, counts.c_str(), rate.c_str());
}

void CSendRun::SaveJob(platform::ReplaceDurability durability)
{
    std::string error;
    if (!TrySaveJob(durability, error))
        LogJobSaveError(error);
}

bool CSendRun::TrySaveJob(platform::ReplaceDurability durability, std::string& error)
{
    if (!m_services.jobFile.Save(m_job, error, durability))
        return false;
    // Only a synced save counts: a power cut may take back the others.
    if (durability == platform::ReplaceDurability::Durable && m_job.m_nRecipients > 0)
        m_bCountOnDisk = true;
    return true;
}

void CSendRun::LogJobSaveError(const std::string& error)
{
    // Reported once: a full disk would otherwise add a line for every recipient.
    if (!m_bJobSaveErrorLogged)
        m_lines.Add(FormatText(kJobSaveError, error.c_str()), false);
    m_bJobSaveErrorLogged = true;
}

// ---------------------------------------------------------------------------------------------
// What the session workers ask for

bool CSendRun::TakeMember(Member& member)
{
    return Take(member, false);
}

bool CSendRun::TakeMemberAhead(Member& member)
{
    return Take(member, true);
}

bool CSendRun::Take(Member& member, bool ahead)
{
    // Nothing of the member the caller held before (its places in the limits) carries over.
    member = {};
    const std::lock_guard lock(m_mutex);
    if (GoesOnLocked() && m_handBacks.Take(member))
        return true;
    while (GoesOnLocked() && NextPendingLine(member.pending))
    {
        member.pending.address = std::string(base::Trim(member.pending.address));
        const std::string& address = member.pending.address;
        int status = kSubscribed;
        const bool found = m_services.members.FindMember(address, member.name, status);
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
        CountFailure(address, {}, kNotFoundCause);
    }
    return false;
}

bool CSendRun::NextPendingLine(IStatusFile::PendingLine& pending)
{
    if (m_leftInLine.empty())
        return m_services.status.NextPending(pending);
    pending = std::move(m_leftInLine.front());
    m_leftInLine.pop_front();
    return true;
}

void CSendRun::CountFailure(const std::string& address, const std::string& name,
                            const std::string& cause)
{
    ++m_job.m_nErrors;
    ++m_job.m_nSent;
    m_failures.Failed(address, name, m_nPass + 1, cause);
}

bool CSendRun::FailedAsTooLarge(const Member& member)
{
    const auto refused = m_tooLarge.find(member.pending.address);
    if (refused == m_tooLarge.end())
        return false;
    const char* address = member.pending.address.c_str();
    m_lines.Add(FormatText(kRecipientLine, member.name.c_str(), address), false);
    m_lines.Add(FormatText(kLogCannotSend, address), false);
    const std::string again = FormatText(kTooLargeAgain, refused->second.c_str());
    m_lines.Add(FormatText(kLogResponse, again.c_str()), false);
    CountFailure(member.pending.address, member.name, refused->second);
    m_view.SetProgressPos(m_job.m_nSent);
    return true;
}

bool CSendRun::GoesOn() const
{
    const std::lock_guard lock(m_mutex);
    return GoesOnLocked();
}

void CSendRun::Starting(const Member& member)
{
    const std::lock_guard lock(m_mutex);
    ShowCounter();
    m_lines.Add(FormatText(kRecipientLine, member.name.c_str(), member.pending.address.c_str()),
                false);
}

bool CSendRun::HandBack(const Member& member)
{
    const std::lock_guard lock(m_mutex);
    // Its place of the day is given up when the hand-back is recorded: the session that
    // takes the member over takes a place of its own.
    return m_handBacks.HandBack(member);
}

void CSendRun::Record(const Member& member, Outcome outcome, const std::string& cause,
                      FollowUps& later)
{
    const std::lock_guard lock(m_mutex);
    bool holdsDayPlace = member.holdsDayPlace;
    if (outcome != Outcome::Sent)
        m_limits.Release(holdsDayPlace);
    // Cut short by an abort: the recipient stays pending for the next run and is not counted.
    if (outcome == Outcome::LeftPending)
        return;
    m_rate.Done();
    if (outcome == Outcome::Sent)
    {
        // The status mark goes first: it is what a restarted job goes by, so the window in
        // which a crash can make the recipient receive a second copy stays as small as it can.
        std::string markError;
        const bool marked = m_services.status.MarkDelivered(member.pending, markError);
        m_connectFailures.Delivered();
        m_failures.Delivered(member.pending.address);
        std::string ledgerError;
        if (!m_limits.Accepted(daytext::SecondsSince1970(), holdsDayPlace, ledgerError) &&
            !m_bLedgerErrorLogged)
        {
            m_lines.Add(FormatText(kLedgerError, ledgerError.c_str()), false);
            m_bLedgerErrorLogged = true;
            // A message the ledger cannot count would let the day's cap be passed: the run
            // stops after the messages already on their way, and the job waits.
            if (m_nStopExitCode == kExitOk)
                StopRun(kExitLedger, FormatText(kLedgerStop, ledgerError.c_str()), kCaptionStopped);
        }
        // A mark that did not land would let every later delivery be repeated after a
        // restart: the run stops here, as when the status file cannot be written at all.
        if (!marked)
            StopRun(kExitStatusFile,
                    FormatText(kStatusMarkError, markError.c_str(), member.pending.address.c_str()),
                    kCaptionError);
        ++m_job.m_nSent;
        later.push_back(
            [this, address = member.pending.address]
            {
                const std::lock_guard followUpLock(m_mutex);
                m_services.members.IncrementReceived(address);
            });
    }
    else
    {
        CountFailure(member.pending.address, member.name, cause);
        if (SaysTooLarge(cause))
            m_tooLarge[member.pending.address] = cause;
    }
    m_view.SetProgressPos(m_job.m_nSent);
    // Atomic but not synced: a crash or kill leaves the last counters whole. Only a power cut
    // can bring back older counters, and they are only progress: a restarted job recounts
    // them from the status file, which is what decides who still gets a message. A disk sync
    // here would cost more than sending the message itself.
    later.push_back(
        [this]
        {
            const std::lock_guard followUpLock(m_mutex);
            SaveAfterRecipient();
        });
}

void CSendRun::SaveAfterRecipient()
{
    // With a window of messages in flight a save costs about as much as a message to a nearby
    // server: with recipients coming faster than that, the counters go to the disk at most this
    // often, the last ones within the interval. Without a window every recipient has its save.
    constexpr auto kRecipientSaveInterval = std::chrono::milliseconds(50);
    const auto now = std::chrono::steady_clock::now();
    if (m_list.m_nSmtpWindow > 1 && now - m_lastRecipientSave < kRecipientSaveInterval)
    {
        m_bJobSaveDue = true;
        return;
    }
    m_bJobSaveDue = false;
    m_lastRecipientSave = now;
    SaveJob(platform::ReplaceDurability::Atomic);
}

void CSendRun::SaveHeldBack()
{
    if (!m_bJobSaveDue.exchange(false))
        return;
    m_lastRecipientSave = std::chrono::steady_clock::now();
    SaveJob(platform::ReplaceDurability::Atomic);
}

void CSendRun::CatchUp()
{
    if (!m_bJobSaveDue.load())
        return;
    const std::lock_guard lock(m_mutex);
    SaveAfterRecipient();
}

void CSendRun::GiveBack(const Member& member)
{
    const std::lock_guard lock(m_mutex);
    m_handBacks.GiveBack(member);
}

bool CSendRun::WaitToStart(Member& member, bool& waitedLong)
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
                ShowCounter();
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

bool CSendRun::MayStartNow(Member& member)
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

void CSendRun::WentOut(Member& member)
{
    if (!member.rateStamp)
        return;
    const std::lock_guard lock(m_mutex);
    const auto now = CSendLimits::Clock::now();
    m_limits.Sent(*member.rateStamp, now);
    member.rateStamp = now;
}

ISessionDesk::BackOffEnd CSendRun::BackOff(const std::string& reply)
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
    ShowCounter();
    return Aborted() ? BackOffEnd::Aborted : BackOffEnd::Retry;
}

void CSendRun::WaitUnlocked(std::unique_lock<std::mutex>& lock,
                            CSendLimits::Clock::time_point until, const std::string& reason)
{
    // An abort is seen within this slice.
    constexpr auto kSlice = std::chrono::milliseconds(200);
    const auto now = CSendLimits::Clock::now();
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(until - now).count();
    // What a long wait finds on the disk is up to date.
    SaveHeldBack();
    const std::string rate = m_rate.Text(m_job.m_nRecipients - m_job.m_nSent);
    m_view.SetRateText(rate);
    m_view.SetCounterText(
        FormatText(kWaiting, CounterText(rate).c_str(), static_cast<int>(seconds), reason.c_str()));
    lock.unlock();
    std::this_thread::sleep_for(std::min<CSendLimits::Clock::duration>(until - now, kSlice));
    lock.lock();
}

void CSendRun::PauseForTheDay(CDailyLedger::Seconds freesAt)
{
    if (m_nStopExitCode != kExitOk)
        return;
    const CDailyLedger::Seconds today = daytext::SecondsSince1970();
    const int cap = m_limits.GetSettings().maxPerDay;
    m_strStopReason = FormatText(kPausedForTheDay, cap, cap, daytext::UtcText(freesAt).c_str(),
                                 daytext::SpanText(freesAt - today).c_str());
    m_nStopExitCode = kExitPaused;
    m_view.ShowMessageBox(m_strStopReason, kCaptionPaused, IProgressView::Icon::Information);
}

void CSendRun::Log(const std::string& line)
{
    const std::lock_guard lock(m_mutex);
    m_lines.Add(line, false);
}

bool CSendRun::ConnectFailed(CConnectFailureStreak::Server server, SessionStep step,
                             const std::string& reply)
{
    const std::lock_guard lock(m_mutex);
    if (m_connectFailures.Failed(server, step, reply) && m_nStopExitCode == kExitOk)
        StopRun(kExitServerRefused, m_connectFailures.StopText(), kCaptionStopped);
    return m_nStopExitCode != kExitOk;
}

bool CSendRun::MayOpen(bool& trial)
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

void CSendRun::Opened(bool trial, bool opened, SessionStep failedStep)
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

void CSendRun::SignInLost(const std::string& reason)
{
    const std::lock_guard lock(m_mutex);
    if (m_nStopExitCode == kExitOk)
        StopRun(kExitSignIn, reason, kCaptionSignIn);
}

void CSendRun::WarnUncheckedCertificates()
{
    const std::lock_guard lock(m_mutex);
    if (!m_bTlsWarningLogged)
        m_lines.Add(kTlsUnchecked, false);
    m_bTlsWarningLogged = true;
}

void CSendRun::WarnNoWindow(const std::string& missing)
{
    const std::lock_guard lock(m_mutex);
    if (!m_bNoWindowLogged)
        m_lines.Add(FormatText(kNoWindow, missing.c_str()), false);
    m_bNoWindowLogged = true;
}

void CSendRun::WarnUnverifiedUpgrade()
{
    const std::lock_guard lock(m_mutex);
    if (!m_bUpgradeWarningLogged)
        m_lines.Add(kUpgradeUnverified, false);
    m_bUpgradeWarningLogged = true;
}
