#include "app/CSendDlg.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/Directory.h"
#include "platform/FileUpdate.h"
#include "platform/Files.h"
#include "platform/SecretFile.h"

#include "app/CJobFile.h"
#include "app/COdbcMemberTable.h"
#include "app/CRecipientStatusFile.h"
#include "app/CSendRun.h"
#include "app/CSmtpMailSession.h"
#include "app/LogText.h"
#include "config/DataPaths.h"
#include "config/DayText.h"
#include "config/JobPaths.h"
#include "config/SuiteSettings.h"

namespace
{

// Start-up texts.
constexpr const char* kCaptionError = "Error";
constexpr const char* kNoListDirectory = "ERROR 1000-221";
constexpr const char* kNoJobPath = "ERROR 1000-222";
constexpr const char* kListUnreadable = "Error: The list file %s cannot be read: %s";
constexpr const char* kListNotFoundKept =
    "The job's list (LISTID \"%s\") was not found: the job stays in the outbox; mend the list "
    "file, then start the job again.";
constexpr const char* kNoListForJob =
    "No list has LISTID \"%s\": the job stays in the outbox. If its list is gone for good, "
    "file the job unsent with: send --file-unsent %s";
constexpr const char* kThreadFailed = "Process could not be started!";
constexpr const char* kCaptionSend = "Send";
// The job's list caps the messages of a day, and its count cannot be known.
constexpr const char* kLedgerUnusable =
    "Error: The daily ledger %s cannot be used (%s); the list's MAXPERDAY cannot be kept, so "
    "nothing is sent. Mend or remove the file";

// Filing texts.
constexpr const char* kFilingClash =
    "Error: The job was not filed: %s already exists in the sent folder, so %s and the job's "
    "other files stay in the outbox. Move or rename the file in the sent folder, then start "
    "the job again to file it";
constexpr const char* kFilingFailed =
    "Error: The job was not filed: %s could not be moved to %s, so the job's files stay in "
    "the outbox. Start the job again once the sent folder takes them";
constexpr const char* kFilingNotUndone = ". %s could not be moved back to %s";
constexpr const char* kJobBusy =
    "The job %s is being sent by another run%s: this run ends without changing anything";
constexpr const char* kJobLockFailed = "The job cannot be locked for this run: %s";
constexpr const char* kJobDropped = "The message file could not be used (%s): the job was dropped.";
constexpr const char* kJobNotDropped =
    "The message file could not be used (%s). %s is not a job of the outbox: nothing was deleted.";
constexpr const char* kFailureListError = "Error: Could not write the list of failures %s: %s";

} // namespace

CSendDlg::CSendDlg(IProgressView& view) : m_view(view), m_lines(view) {}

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
    m_lines.SetDataDir(m_strDataDir);

    if (!m_lists.Load(datapaths::ListsDir(m_strDataDir)))
        return Fail(kNoListDirectory, kCaptionError, kExitStartup);
    if (!jobPath)
        return Fail(kNoJobPath, kCaptionError, kExitStartup);
    m_strJobPath = *jobPath;
    // A path to nothing would read as a job without keys and be refused for its empty JOBID.
    // (An empty path, which only a Windows command line gives, is read so still.)
    if (!m_strJobPath.empty() && !CheckJobFile(m_strJobPath, error))
        return Fail(error, kCaptionError, kExitStartup);
    m_job.Load(m_strJobPath);

    // JOBID names the files that are moved and deleted: it must be a plain file name.
    if (!CheckJobId(m_job.m_strJobId, error))
        return Fail(error, kCaptionError, kExitStartup);
    if (!LockJob())
        return false;

    if (!m_message.Load(OutboxFile(datapaths::kMessageExt)))
        return DropJob();

    m_pList = m_lists.Find(m_job.m_strListId);
    // A list file that could not be read may be this job's: the job waits until it is mended.
    // Only a list that is gone for good, as the person says, has its job filed unsent.
    if (m_pList == nullptr && (!m_lists.UnreadableFiles().empty() || !m_bFileGoneListJobs))
        return ListNotFound();
    if (m_pList == nullptr)
    {
        std::string filingError;
        if (!FileJob(filingError))
        {
            m_lines.Add(filingError, true);
            return Fail(MessageBoxText(filingError), kCaptionError, kExitFiling);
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

    if (m_pList->m_nSmtpMaxPerDay > 0 && !LoadLedger(error))
        return Fail(error, kCaptionError, kExitStartup);

    m_view.SetTextCharset(m_pList->m_strCharset);
    m_view.SetListName(m_pList->m_strName);
    m_view.SetSubject(m_message.subject);
    return StartRun();
}

bool CSendDlg::ListNotFound()
{
    const char* listId = m_job.m_strListId.c_str();
    std::vector<std::string> lines;
    for (const ListRegistry::Unreadable& file : m_lists.UnreadableFiles())
        lines.push_back(FormatText(kListUnreadable, file.path.c_str(), file.reason.c_str()));
    lines.push_back(lines.empty() ? FormatText(kNoListForJob, listId, m_strJobPath.c_str())
                                  : FormatText(kListNotFoundKept, listId));
    // In the log as well: whoever looks for the job's run finds why there was none.
    std::string text;
    for (const std::string& line : lines)
    {
        m_lines.Add(line, false);
        text += (text.empty() ? "" : "\n") + line;
    }
    m_lines.Add({}, true);
    return Fail(text, kCaptionError, kExitListNotFound);
}

std::vector<std::string> CSendDlg::OpenSecrets() const
{
    // The store of a list signed in with its provider: whoever can read it can send as the
    // list's mailbox, whoever can write it can swap the sign-in.
    std::vector<std::string> open;
    if (!m_pList->m_bOAuth || !m_pList->m_strOAuthTokenCommand.empty())
        return open;
    for (const std::string& path : {datapaths::OAuthDir(m_strDataDir),
                                    datapaths::TokenFile(m_strDataDir, m_pList->m_strFilePath)})
        if (platform::IsOpenToOthers(path))
            open.push_back(path);
    return open;
}

bool CSendDlg::LoadLedger(std::string& error)
{
    m_ledger.emplace(datapaths::LedgerFile(m_strDataDir, m_pList->m_strFilePath));
    std::string reason;
    // Load makes the folder, and names a link in its place as such.
    if (m_ledger->Load(daytext::SecondsSince1970(), reason))
    {
        for (const std::string& note : m_ledger->TakeNotes())
            m_lines.Add(note, false);
        return true;
    }
    if (reason.empty())
        reason = "its folder cannot be created";
    error = FormatText(kLedgerUnusable, m_ledger->Path().c_str(), reason.c_str());
    return false;
}

bool CSendDlg::Fail(const std::string& text, const std::string& caption, int exitCode)
{
    m_view.ShowMessageBox(text, caption, IProgressView::Icon::Error);
    m_nExitCode = exitCode;
    return false;
}

bool CSendDlg::LockJob()
{
    // Named after the job's id, so that every path to the job file finds the same lock.
    const std::string path = OutboxFile(datapaths::kLockExt);
    std::string holder;
    std::string error;
    switch (m_jobLock.TryLock(path, holder, error))
    {
    case platform::CLockFile::Result::Locked:
        return true;
    case platform::CLockFile::Result::Busy:
        return Fail(FormatText(kJobBusy, m_job.m_strJobId.c_str(),
                               holder.empty() ? "" : (" (process " + holder + ")").c_str()),
                    kCaptionError, kExitJobBusy);
    case platform::CLockFile::Result::Failed:
        break;
    }
    return Fail(FormatText(kJobLockFailed, error.c_str()), kCaptionError, kExitStartup);
}

bool CSendDlg::DropJob()
{
    // Only a job of the outbox is given up: a job file anywhere else (a filed job in sent, a
    // copy) is a record that a missing message file must not cost.
    const bool inOutbox = platform::IsSameFile(m_strJobPath, OutboxFile(datapaths::kJobExt));
    if (inOutbox)
        platform::RemoveFile(m_strJobPath);
    m_strExitNote = FormatText(inOutbox ? kJobDropped : kJobNotDropped,
                               m_message.GetError().c_str(), m_strJobPath.c_str());
    m_nExitCode = kExitMessage;
    return false;
}

bool CSendDlg::FileJob(std::string& error)
{
    const char* const exts[] = {datapaths::kJobExt, datapaths::kMessageExt, datapaths::kStatusExt,
                                datapaths::kFailedExt};
    platform::FileStatus status;

    // 1. Every name in sent must be free before anything moves. A file there of the job's name
    //    belongs to another job or an earlier filing: it is never replaced, and the job's files
    //    are never split between the two folders (the next start would drop a job file whose
    //    message file has gone). The list of failures counts only when the job has one.
    for (const char* ext : exts)
    {
        const std::string target = datapaths::SentFile(m_strDataDir, m_job.m_strJobId, ext);
        const bool optional = std::string_view(ext) == datapaths::kFailedExt;
        if (optional && !platform::GetFileStatus(OutboxFile(ext), status))
            continue;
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
                                            [this] { m_bAbort = 1; },
                                            [this](const std::string& cause)
                                            {
                                                // Before the flag, which the run reads it after.
                                                m_strStopCause = cause;
                                                m_bAbort = 1;
                                            }};
    m_view.RunModal(control);
    if (m_thread.joinable())
        m_thread.join();
    m_nExitCode = FileAfterRun();
    // Log lines the disk could not take are not lost without a word.
    m_lines.ReportUnwritten();
    return m_nExitCode;
}

int CSendDlg::FileAfterRun()
{
    // A run that stopped short keeps the job in the outbox as its last save left it.
    if (m_nStopExitCode != kExitOk)
        return m_nStopExitCode;
    std::string error;
    if (FileJob(error))
        return kExitOk;
    // The run's log has had its final write, which keeps its lines: this line is appended on
    // its own, after them.
    CRunLog(m_strDataDir).Add(error, true);
    m_view.ShowMessageBox(MessageBoxText(error), kCaptionError, IProgressView::Icon::Error);
    return kExitFiling;
}

void CSendDlg::WriteFailureList(const CFailureSummary& failures)
{
    const std::string path = OutboxFile(datapaths::kFailedExt);
    std::string error;
    if (failures.IsEmpty())
    {
        // A list from an earlier run of the job names members reached since.
        platform::FileStatus status;
        if (platform::GetFileStatus(path, status) && !platform::RemoveFile(path))
            error = "it cannot be removed";
    }
    else
        platform::ReplaceFileAtomically(path, failures.CsvText(), error);
    // The run's log has had its final write, which keeps its lines: this line is appended on
    // their heels (with any the disk did not take then), and shown.
    if (!error.empty())
        m_lines.Add(FormatText(kFailureListError, path.c_str(), error.c_str()), true);
}

std::string CSendDlg::OutboxFile(const char* ext) const
{
    return datapaths::OutboxFile(m_strDataDir, m_job.m_strJobId, ext);
}

// ---------------------------------------------------------------------------------------------
// The send run (worker thread)

void CSendDlg::SendThreadProc()
{
    {
        // Every connection and file of the run is closed before the run is said to be over.
        COdbcMemberTable members(m_strDbLink, m_pList->m_strTable);
        // One source of access tokens for all sessions of a list that signs in with OAuth.
        std::optional<COAuthTokens> tokens;
        if (m_pList->m_bOAuth)
            tokens.emplace(*m_pList, m_strDataDir);
        std::vector<std::unique_ptr<CSmtpMailSession>> sessions;
        std::vector<std::reference_wrapper<IMailSession>> sessionRefs;
        for (int i = 0; i < m_pList->m_nSmtpSessions; ++i)
        {
            sessions.push_back(
                std::make_unique<CSmtpMailSession>(*m_pList, tokens ? &*tokens : nullptr));
            sessionRefs.emplace_back(*sessions.back());
        }
        CRecipientStatusFile status(OutboxFile(datapaths::kStatusExt));
        // The member table looks up the walk's next members together with the one asked for,
        // and keeps the received counts that wait for their batch beside the job's files.
        members.LookAheadIn(&status);
        members.KeepCountsIn(OutboxFile(COdbcMemberTable::kCountsExt));
        CJobFile jobFile(m_strJobPath);
        CSendRun run(m_view, m_lines, m_bAbort, m_job, m_message, *m_pList,
                     {members, std::move(sessionRefs), status, jobFile,
                      m_ledger ? &*m_ledger : nullptr, &m_strStopCause, OpenSecrets()});
        m_nStopExitCode = run.Run();
        if (m_nStopExitCode == kExitOk)
            WriteFailureList(run.Failures());
    }
    m_bRunning = 0;
    m_view.EnableWindow(false);
    m_view.Finish();
}
