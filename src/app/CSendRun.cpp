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

namespace
{

constexpr const char* kStoppedBySignal =
    "Stopped by %s: %d of %d members still pending; start the job again to go on";
constexpr const char* kAbortedPending = "Aborted: %d of %d members still pending";

// Send run texts.
constexpr const char* kQueryRecipients = "Query recipients from database";
constexpr const char* kRecipientsCount = "Recipients: %d";
constexpr const char* kCountRecipients = "Count recipients from database file";
constexpr const char* kCannotOpenForUpdate = "Error: Could not open (RW) %s: %s";
constexpr const char* kRetryErrors = "Retry Errors... (%d)";
constexpr const char* kTotals = "Total:%d Sent:%d Errors:%d";
constexpr const char* kFailuresHeading = "Failures by cause:";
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
constexpr const char* kCaptionPaused = "Paused";
constexpr const char* kKeyOpenToOthers =
    "Warning: the DKIM key file %s can be read by other users; chmod 600 it";
constexpr const char* kStoreOpenToOthers =
    "Warning: the list's sign-in store %s is open to other users; chmod go= it";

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
      m_services(services),
      m_rate(list.m_nSmtpRateMessages, list.m_nSmtpRateSeconds,
             clock ? std::move(clock) : CProgressRate::Now(CProgressRate::Clock::now)),
      m_desk(*this, m_mutex, lines, abort,
             {list.m_nSmtpRateMessages, list.m_nSmtpRateSeconds, list.m_nSmtpBackoff,
              list.m_nSmtpMaxPerDay},
             services.ledger)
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
        // A run that stops or pauses leaves the counters of its last recipients on the disk,
        // not a save held back.
        SaveHeldBack();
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
    ISessionDesk& desk = m_desk;
    std::vector<std::unique_ptr<CSessionWorker>> workers;
    for (IMailSession& session : m_services.sessions)
        workers.push_back(std::make_unique<CSessionWorker>(session, desk, source));
    if (workers.empty())
        return;
    m_desk.BeginPass();
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers.size(); ++i)
    {
        m_desk.SessionJoins();
        try
        {
            threads.emplace_back(&CSendRun::RunWorker, this, std::ref(*workers[i]));
        }
        catch (const std::system_error&)
        {
            // A session whose thread cannot be started takes no members: the others share
            // them out.
            m_desk.SessionEnds();
            break;
        }
    }
    RunWorker(*workers.front());
    for (std::thread& thread : threads)
        thread.join();
    // A session may retire just after the others found the file at its end: its member is
    // delivered here, by a session that is now the only one at work.
    if (m_desk.ResumesAlone())
        RunWorker(*workers.front());
}

void CSendRun::RunWorker(CSessionWorker& worker)
{
    // A session that retired was uncounted when it handed its member back.
    if (worker.Run())
        m_desk.SessionEnds();
}

bool CSendRun::BuildStatusFile()
{
    m_job.m_nSent = 0;
    StatusFileText addresses = m_services.status.NewText();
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
// What the session desk asks of the run

void CSendRun::Pause(const std::string& reason)
{
    m_strStopReason = reason;
    m_nStopExitCode = kExitPaused;
    m_view.ShowMessageBox(m_strStopReason, kCaptionPaused, IProgressView::Icon::Information);
}

void CSendRun::ShowWaiting(int seconds, const std::string& reason)
{
    // What a long wait finds on the disk is up to date.
    SaveHeldBack();
    const std::string rate = m_rate.Text(m_job.m_nRecipients - m_job.m_nSent);
    m_view.SetRateText(rate);
    m_view.SetCounterText(FormatText(kWaiting, CounterText(rate).c_str(), seconds, reason.c_str()));
}

void CSendRun::ShowProgress()
{
    m_view.SetProgressPos(m_job.m_nSent);
}

bool CSendRun::NextPending(IStatusFile::PendingLine& pending)
{
    return m_services.status.NextPending(pending);
}

bool CSendRun::FindMember(const std::string& address, std::string& name, int& status)
{
    return m_services.members.FindMember(address, name, status);
}

void CSendRun::DeliveryEnded()
{
    m_rate.Done();
}

bool CSendRun::MarkSent(const IStatusFile::PendingLine& pending, std::string& error)
{
    return m_services.status.MarkDelivered(pending, error);
}

void CSendRun::CountSent(const std::string& address, bool marked, const std::string& markError)
{
    // A mark that did not land would let every later delivery be repeated after a restart: the
    // run stops here, as when the status file cannot be written at all.
    if (!marked)
        StopRun(kExitStatusFile, FormatText(kStatusMarkError, markError.c_str(), address.c_str()),
                kCaptionError);
    m_failures.Delivered(address);
    ++m_job.m_nSent;
}

void CSendRun::CountFailure(const std::string& address, const std::string& name,
                            const std::string& cause)
{
    ++m_job.m_nErrors;
    ++m_job.m_nSent;
    m_failures.Failed(address, name, m_nPass + 1, cause);
}

void CSendRun::CountReceived(const std::string& address)
{
    m_services.members.IncrementReceived(address);
}

void CSendRun::SaveAfterRecipient()
{
    // With a window of messages in flight, or several sessions sharing the run's lock, a save
    // costs about as much as a message to a nearby server: with recipients coming faster than
    // that, the counters go to the disk at most this often, the last ones within the interval.
    // A lone connection without a window has a save for every recipient.
    constexpr auto kRecipientSaveInterval = std::chrono::milliseconds(50);
    const bool shared = m_list.m_nSmtpWindow > 1 || m_services.sessions.size() > 1;
    const auto now = std::chrono::steady_clock::now();
    if (shared && now - m_lastRecipientSave < kRecipientSaveInterval)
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
