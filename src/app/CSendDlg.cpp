#include "app/CSendDlg.h"

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/Clock.h"
#include "platform/FileUpdate.h"
#include "platform/Files.h"
#include "platform/TextPieces.h"

#include "app/DataPaths.h"
#include "app/LogText.h"
#include "app/MessageBuilder.h"
#include "config/DateTexts.h"
#include "config/JobPaths.h"
#include "config/SuiteSettings.h"
#include "recipients/CRecipientSet.h"
#include "recipients/DataSourceText.h"
#include "recipients/PendingMembers.h"
#include "transport/PopBeforeSmtp.h"
#include "transport/TlsSettings.h"

namespace
{

// Start-up texts.
constexpr const char* kCaptionError = "Error";
constexpr const char* kNoListDirectory = "ERROR 1000-221";
constexpr const char* kNoJobPath = "ERROR 1000-222";
constexpr const char* kThreadFailed = "Process could not be started!";
constexpr const char* kCaptionSend = "Send";

// Send run texts.
constexpr const char* kQueryRecipients = "Query recipients from database";
constexpr const char* kRecipientsCount = "Recipients: %d";
constexpr const char* kCountRecipients = "Count recipients from database file";
constexpr const char* kCannotOpenForUpdate = "Error: Could not open (RW) ";
constexpr const char* kMemberNotFound = "Error! Member not in database: %s";
constexpr const char* kRecipientLine = "Recipient: \"%s\" <%s>";
constexpr const char* kRetryErrors = "Retry Errors... (%d)";
constexpr const char* kTotals = "Total:%d Sent:%d Errors:%d";
constexpr const char* kEndLine = "End: %s";
constexpr const char* kCounterText = "%d / %d   Sent: %d   Errors: %d   Retry: %d";
constexpr const char* kDataSourceError = "Error: %s";
constexpr const char* kJobSaveError = "Error: Could not save the job file: %s";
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
constexpr const char* kLogWriteError = "Error: Could not write the log file in %s: %s";

// Delivery texts.
constexpr const char* kPopFailed = "Error: Pop before SMTP relay failed!";
constexpr const char* kCannotConnect = "Error: Could not connect to %s";
constexpr const char* kResponse = "Response: %s";
constexpr const char* kNoConnection = "No connection to server";
constexpr const char* kCannotSend = "Error: Could not send message to %s";
constexpr const char* kTlsUnchecked =
    "Warning: TLS certificate checks are off for this list (TLSVERIFY=0)";
constexpr const char* kFileGone = "Error: File of the message cannot be read: %s";
constexpr const char* kLeftPending = "Abort: delivery to %s stopped, the recipient stays pending";

// Filing texts.
constexpr const char* kFilingClash =
    "Error: The job was not filed: %s already exists in the sent folder, so %s and the job's "
    "other files stay in the outbox. Move or rename the file in the sent folder, then start "
    "the job again to file it";
constexpr const char* kFilingFailed =
    "Error: The job was not filed: %s could not be moved to %s, so the job's files stay in "
    "the outbox. Start the job again once the sent folder takes them";
constexpr const char* kFilingNotUndone = ". %s could not be moved back to %s";

// Retry passes after the main pass, while the pass before had errors.
constexpr int kRetryPasses = 3;

// A log line shown in a message box: the box's caption already says "Error".
std::string BoxText(const std::string& logLine)
{
    constexpr std::string_view kErrorPrefix = "Error: ";
    return logLine.starts_with(kErrorPrefix) ? logLine.substr(kErrorPrefix.size()) : logLine;
}

// The system's text for the error of the last failed file call (errno).
std::string LastFileError()
{
    constexpr const char* kNoCause = "no cause given by the system";
    const int code = errno;
    return code != 0 ? std::generic_category().message(code) : std::string(kNoCause);
}

} // namespace

CSendDlg::CSendDlg(IProgressView& view) : m_view(view) {}

CSendDlg::~CSendDlg()
{
    if (m_thread.joinable())
        m_thread.join();
}

// ---------------------------------------------------------------------------------------------
// Start-up (user-interface thread)

bool CSendDlg::OnInitDialog(const std::string& iniPath, const std::optional<std::string>& jobPath)
{
    m_bAbort = 0;

    SuiteSettings settings;
    std::string error;
    LoadSuiteSettings(iniPath, settings, error); // missing settings surface later, as paths
    m_strDataDir = settings.m_strDataDir;
    m_strDbLink = settings.m_strDbLink;
    m_log.SetDataDir(m_strDataDir);

    if (!m_lists.Load(datapaths::ListsDir(m_strDataDir)))
        return Fail(kNoListDirectory, kCaptionError, kExitStartup);
    if (!jobPath)
        return Fail(kNoJobPath, kCaptionError, kExitStartup);
    m_strJobPath = *jobPath;
    m_job.Load(m_strJobPath);

    // JOBID names the files that are moved and deleted: it must be a plain file name.
    if (!CheckJobId(m_job.m_strJobId, error))
        return Fail(error, kCaptionError, kExitStartup);

    if (!m_message.Load(OutboxFile(datapaths::kMessageExt)))
        return DropJob();

    m_pList = m_lists.Find(m_job.m_strListId);
    if (m_pList == nullptr)
    {
        std::string filingError;
        if (!FileJob(filingError))
        {
            AddLogLine(filingError, true);
            return Fail(BoxText(filingError), kCaptionError, kExitFiling);
        }
        m_strExitNote = FormatText("No list has LISTID \"%s\": the job was filed unsent.",
                                   m_job.m_strListId.c_str());
        m_nExitCode = kExitOk;
        return false;
    }

    // A list whose mail settings are mistyped never sends (a TLS value read as "none" would
    // put the password on the wire in clear): the job waits in the outbox until it is mended.
    if (!m_pList->m_invalidSettings.empty())
    {
        std::string text;
        for (const std::string& line : m_pList->m_invalidSettings)
            text += (text.empty() ? "" : "\n") + line;
        return Fail(text, kCaptionError, kExitStartup);
    }

    // Every file the message names is checked before each delivery: a member is never recorded
    // as reached by a message that lacks one of them, whether it was missing from the start or
    // disappeared later.
    for (const std::string& path : m_message.attachmentPaths)
        m_startFiles.push_back(path);
    for (const InlinePart& part : m_message.inlineParts)
        m_startFiles.push_back(part.path);

    m_view.SetListName(m_pList->m_strName);
    m_view.SetSubject(m_message.subject);
    return StartRun();
}

bool CSendDlg::Fail(const std::string& text, const std::string& caption, int exitCode)
{
    m_view.ShowMessageBox(text, caption, IProgressView::Icon::Error);
    m_nExitCode = exitCode;
    return false;
}

bool CSendDlg::DropJob()
{
    platform::RemoveFile(m_strJobPath);
    m_strExitNote = FormatText("The message file could not be used (%s): the job was dropped.",
                               m_message.GetError().c_str());
    m_nExitCode = kExitMessage;
    return false;
}

bool CSendDlg::FileJob(std::string& error)
{
    const char* const exts[] = {datapaths::kJobExt, datapaths::kMessageExt, datapaths::kStatusExt};
    platform::FileStatus status;

    // 1. Every name in sent must be free before anything moves. A file there of the job's name
    //    belongs to another job or an earlier filing: it is never replaced, and the job's files
    //    are never split between the two folders (the next start would drop a job file whose
    //    message file has gone).
    for (const char* ext : exts)
    {
        const std::string target = datapaths::SentFile(m_strDataDir, m_job.m_strJobId, ext);
        if (platform::GetFileStatus(target, status))
        {
            error = FormatText(kFilingClash, target.c_str(), OutboxFile(ext).c_str());
            return false;
        }
    }

    // 2. Move the files there are (a job without pending members has no status file). When a
    //    move fails, the ones already moved go back, so the job stays whole in the outbox.
    std::vector<const char*> moved;
    for (const char* ext : exts)
    {
        const std::string from = OutboxFile(ext);
        const std::string to = datapaths::SentFile(m_strDataDir, m_job.m_strJobId, ext);
        if (!platform::GetFileStatus(from, status))
            continue;
        if (platform::MoveFileNoReplace(from, to))
        {
            moved.push_back(ext);
            continue;
        }
        error = FormatText(kFilingFailed, from.c_str(), to.c_str());
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
        {
            const std::string back = OutboxFile(*it);
            const std::string filed = datapaths::SentFile(m_strDataDir, m_job.m_strJobId, *it);
            if (!platform::MoveFileNoReplace(filed, back))
                error += FormatText(kFilingNotUndone, filed.c_str(), back.c_str());
        }
        return false;
    }
    return true;
}

bool CSendDlg::StartRun()
{
    // Running from before the thread exists, so a close request can never find the run idle
    // while it starts.
    m_bRunning = 1;
    try
    {
        m_thread = std::thread(&CSendDlg::SendThreadProc, this);
    }
    catch (const std::system_error&)
    {
        m_bRunning = 0;
        return Fail(kThreadFailed, kCaptionSend, kExitThread);
    }
    return true;
}

int CSendDlg::DoModal()
{
    const IProgressView::RunControl control{[this] { return m_bRunning.load() != 0; },
                                            [this] { m_bAbort = 1; }};
    m_view.RunModal(control);
    if (m_thread.joinable())
        m_thread.join();
    if (m_nStopExitCode != kExitOk)
    {
        // The job stays in the outbox as its last save left it.
        m_nExitCode = m_nStopExitCode;
        return m_nExitCode;
    }
    std::string error;
    if (!FileJob(error))
    {
        // The run's log has had its final write, which keeps its lines: this line is appended
        // on its own, after them.
        CRunLog(m_strDataDir).Add(error, true);
        m_view.ShowMessageBox(BoxText(error), kCaptionError, IProgressView::Icon::Error);
        m_nExitCode = kExitFiling;
        return m_nExitCode;
    }
    m_nExitCode = kExitOk;
    return m_nExitCode;
}

std::string CSendDlg::OutboxFile(const char* ext) const
{
    return datapaths::OutboxFile(m_strDataDir, m_job.m_strJobId, ext);
}

// ---------------------------------------------------------------------------------------------
// The send run (worker thread)

void CSendDlg::SendThreadProc()
{
    m_nPass = 0;
    RunPass();
    for (int pass = 1; pass <= kRetryPasses; ++pass)
    {
        if (m_nStopExitCode != kExitOk || m_job.m_nErrors == 0 || m_bAbort != 0)
            break;
        AddLogLine(FormatText(kRetryErrors, m_job.m_nErrors), false);
        m_nPass = pass;
        RunPass();
    }

    if (m_nStopExitCode != kExitOk)
    {
        if (m_strStopReason.empty())
            m_strStopReason =
                FormatText(kDataSourceError, DataSourceOpenFailureMessage(m_strDbLink).c_str());
        AddLogLine(m_strStopReason, true); // the lines of the run so far are written out with it
    }
    else
    {
        const platform::LocalTime now = platform::LocalNow();
        m_job.m_strEndDate = FormatDate(now);
        m_job.m_strEndTime = FormatTime(now);
        AddLogLine({}, false);
        AddLogLine(FormatText(kTotals, m_job.m_nRecipients, m_job.m_nSent - m_job.m_nErrors,
                              m_job.m_nErrors),
                   false);
        AddLogLine(FormatText(kEndLine, FormatLogTime(now).c_str()), false);
        AddLogLine({}, true);
        SaveJob();
    }

    m_bRunning = 0;
    m_view.EnableWindow(false);
    m_view.Finish();
}

bool CSendDlg::RunPass()
{
    platform::COdbcDatabase database;
    if (!database.Open(m_strDbLink))
    {
        // Nothing can be recorded without the member table: the program ends and the job
        // waits in the outbox.
        m_view.ShowMessageBox(DataSourceOpenFailureMessage(m_strDbLink), kCaptionError,
                              IProgressView::Icon::Error);
        m_nStopExitCode = kExitDataSource;
        return false;
    }

    if (m_job.m_nRecipients == 0)
    {
        if (!BuildStatusFile(database))
            return false;
    }
    else if (!RecountStatusFile())
        return false;
    if (m_job.m_nRecipients == 0)
        return false;

    m_job.m_nErrors = 0;
    ShowCounter();
    WriteRunHeaderOnce();
    // The start of the pass is on the disk before its first message goes out; the saves after
    // each recipient then only move the counters on.
    SaveJob();
    m_view.SetProgressRange(0, m_job.m_nRecipients);
    m_view.SetProgressStep(1);
    m_view.SetProgressPos(m_job.m_nSent);

    const std::string statusPath = OutboxFile(datapaths::kStatusExt);
    errno = 0;
    if (!m_recipients.Open(statusPath))
    {
        // No delivery could be recorded: the job stays in the outbox for a restart instead of
        // being filed with its members unsent.
        StopRun(kExitStatusFile, kCannotOpenForUpdate + statusPath + ": " + LastFileError());
        return false;
    }

    CRecipientSet members(database);
    members.SetFilter(kPendingMemberFilter);
    std::string address;
    while (m_bAbort == 0 && m_nStopExitCode == kExitOk && m_recipients.NextPending(address))
        ProcessRecipient(members, std::string(platform::Trim(address)));

    ShowCounter();
    // The pass's last marks reach the disk here; if they cannot, a restart could repeat them.
    errno = 0;
    if (!m_recipients.Close() && m_nStopExitCode == kExitOk)
        StopRun(kExitStatusFile, FormatText(kStatusWriteError, LastFileError().c_str()));
    m_smtp.Close();
    return true;
}

bool CSendDlg::BuildStatusFile(platform::COdbcDatabase& database)
{
    m_job.m_nSent = 0;
    StatusFileText addresses;
    PendingMemberHandlers handlers;
    handlers.opened = [this] { AddLogLine(kQueryRecipients, false); };
    handlers.counted = [this](long count)
    {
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
    if (!ReadPendingMembers(database, m_pList->m_strTable, handlers, error))
    {
        // A selection that fails is not an empty list: the job stays in the outbox, uncounted,
        // until the table can be read.
        StopRun(kExitDataSource,
                FormatText(kMemberQueryError, m_pList->m_strTable.c_str(), error.c_str()));
        return false;
    }
    if (!addresses.IsEmpty() &&
        WriteStatusFile(OutboxFile(datapaths::kStatusExt), addresses, error))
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
        StopRun(kExitStatusFile, FormatText(kStatusWriteError, error.c_str()));
    }
    AddLogLine(FormatText(kRecipientsCount, m_job.m_nRecipients), false);
    return m_job.m_nRecipients > 0;
}

bool CSendDlg::RecountStatusFile()
{
    AddLogLine(kCountRecipients, false);
    const int counted = m_job.m_nRecipients;
    m_job.m_nSent = 0;
    m_job.m_nRecipients = 0;
    const std::string statusPath = OutboxFile(datapaths::kStatusExt);
    int recipients = 0;
    int delivered = 0;
    std::string error;
    if (!CountStatusFile(statusPath, recipients, delivered, error))
    {
        // The job file keeps its counters: the run is not saved from here on.
        platform::FileStatus status;
        const bool missing = !platform::GetFileStatus(statusPath, status);
        const std::string state = missing ? std::string(kStatusFileMissing)
                                          : FormatText(kStatusFileUnreadable, error.c_str());
        StopRun(kExitStatusLost,
                FormatText(kStatusFileLost, statusPath.c_str(), state.c_str(), counted));
        return false;
    }
    m_job.m_nRecipients = recipients;
    m_job.m_nSent = delivered;
    return true;
}

void CSendDlg::ProcessRecipient(CRecipientSet& members, const std::string& address)
{
    std::string name;
    if (!members.FindMember(m_pList->m_strTable, address, name))
    {
        AddLogLine(FormatText(kMemberNotFound, address.c_str()), false);
        ++m_job.m_nErrors;
        ++m_job.m_nSent;
        return;
    }
    if (name.empty())
        name = address;

    ShowCounter();
    AddLogLine(FormatText(kRecipientLine, name.c_str(), address.c_str()), false);
    const Delivery delivery = Deliver(name, address);
    // Cut short by an abort: the recipient stays pending for the next run and is not counted.
    if (delivery == Delivery::leftPending)
        return;
    if (delivery == Delivery::sent)
    {
        // The status mark goes first: it is what a restarted job goes by, so the window in
        // which a crash can make the recipient receive a second copy stays as small as it can.
        errno = 0;
        const bool marked = m_recipients.MarkStatus('1');
        const std::string cause = marked ? std::string() : LastFileError();
        members.IncrementReceived(m_pList->m_strTable, address);
        // A mark that did not land would let every later delivery be repeated after a
        // restart: the run stops here, as when the status file cannot be written at all.
        if (!marked)
            StopRun(kExitStatusFile, FormatText(kStatusMarkError, cause.c_str(), address.c_str()));
    }
    else
    {
        ++m_job.m_nErrors;
    }
    ++m_job.m_nSent;
    m_view.SetProgressPos(m_job.m_nSent);
    // Atomic but not synced: a crash or kill leaves the last counters whole. Only a power cut
    // can bring back older counters, and they are only progress: a restarted job recounts
    // them from the status file, which is what decides who still gets a message. A disk sync
    // here would cost more than sending the message itself.
    SaveJob(platform::ReplaceDurability::Atomic);
}

void CSendDlg::StopRun(int exitCode, const std::string& reason)
{
    m_strStopReason = reason;
    m_nStopExitCode = exitCode;
    m_view.ShowMessageBox(BoxText(reason), kCaptionError, IProgressView::Icon::Error);
}

void CSendDlg::WriteRunHeaderOnce()
{
    m_job.m_strStartDate = std::string(platform::TrimRight(m_job.m_strStartDate));
    if (!m_job.m_strStartDate.empty())
        return;
    const platform::LocalTime now = platform::LocalNow();
    m_job.m_strStartDate = FormatDate(now);
    m_job.m_strStartTime = FormatTime(now);
    m_log.WriteHeader(now, m_message.subject, m_message.listName, m_job.m_strJobId);
}

void CSendDlg::ShowCounter()
{
    m_view.SetCounterText(FormatText(kCounterText, m_job.m_nSent, m_job.m_nRecipients,
                                     m_job.m_nSent - m_job.m_nErrors, m_job.m_nErrors, m_nPass));
}

void CSendDlg::SaveJob(platform::ReplaceDurability durability)
{
    std::string error;
    if (m_job.Save(m_strJobPath, error, durability))
        return;
    // Reported once: a full disk would otherwise add a line for every recipient.
    if (!m_bJobSaveErrorLogged)
        AddLogLine(FormatText(kJobSaveError, error.c_str()), false);
    m_bJobSaveErrorLogged = true;
}

// ---------------------------------------------------------------------------------------------
// Delivery of one message (worker thread)

bool CSendDlg::FilesStillThere()
{
    for (const std::string& path : m_startFiles)
        if (!platform::FileExists(path))
        {
            AddLogLine(FormatText(kFileGone, path.c_str()), false);
            return false;
        }
    return true;
}

CSendDlg::Delivery CSendDlg::Deliver(const std::string& name, const std::string& address)
{
    if (!FilesStillThere())
        return Delivery::failed;
    // An abort ends whatever network wait is under way, instead of waiting for the server.
    const platform::CancelCheck aborted = [this] { return m_bAbort != 0; };
    auto leavePending = [&]
    {
        AddLogLine(FormatText(kLeftPending, address.c_str()), false);
        m_smtp.Close();
        return Delivery::leftPending;
    };
    if (!m_smtp.IsConnected())
    {
        if (!m_bTlsWarningLogged && ListSkipsCertificateChecks(*m_pList))
        {
            AddLogLine(kTlsUnchecked, false);
            m_bTlsWarningLogged = true;
        }
        std::string cause;
        if (!PopBeforeSmtp(*m_pList, cause, aborted))
        {
            if (aborted())
                return leavePending();
            AddLogLine(kPopFailed, false);
            cause = std::string(platform::TrimRight(cause));
            AddLogLine(FormatText(kResponse, cause.empty() ? kNoConnection : cause.c_str()), false);
        }
        m_smtp.SetCancelCheck(aborted);
        std::string response = m_smtp.Open(*m_pList);
        if (!response.empty())
        {
            if (m_smtp.WasCancelled())
                return leavePending();
            AddLogLine(FormatText(kCannotConnect, m_pList->m_strSmtpServer.c_str()), false);
            response = std::string(platform::TrimRight(response));
            AddLogLine(FormatText(kResponse, response.empty() ? kNoConnection : response.c_str()),
                       false);
            return Delivery::failed;
        }
    }

    CMailMessage message;
    std::string unreadable;
    if (!BuildRecipientMessage(message, m_message, *m_pList, name, address, unreadable,
                               &m_fileBodies))
    {
        AddLogLine(FormatText(kFileGone, unreadable.c_str()), false);
        return Delivery::failed;
    }
    if (m_smtp.SendMessage(message))
        return Delivery::sent;
    if (m_smtp.WasCancelled())
        return leavePending();

    AddLogLine(FormatText(kCannotSend, address.c_str()), false);
    AddLogLine(FormatText(kResponse, m_smtp.LastResponse().c_str()), false);
    m_smtp.Close();
    return Delivery::failed;
}

// ---------------------------------------------------------------------------------------------
// The run log

int CSendDlg::AddLogLine(const std::string& raw, bool flush)
{
    // Every line of the run passes here: names, addresses and server replies get their control
    // characters escaped once, for the window and the file alike.
    const std::string text = LogLineText(raw);
    m_view.SetStatusText(text);
    m_view.AddLogRow(text);
    const CRunLog::WriteOut written = m_log.Add(text, flush);
    if (written == CRunLog::WriteOut::Cleared)
        m_view.ClearLogRows();
    if (written == CRunLog::WriteOut::Failed && !m_bLogErrorShown)
    {
        // Shown once, on the screen only: the log itself cannot take it.
        m_bLogErrorShown = true;
        const std::string error = FormatText(
            kLogWriteError, datapaths::LogsPrefix(m_strDataDir).c_str(), m_log.LastError().c_str());
        m_view.SetStatusText(error);
        m_view.AddLogRow(error);
    }
    return 1;
}
