#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/CRunLog.h"
#include "config/JobInfo.h"
#include "config/ListRegistry.h"
#include "content/MessageContent.h"
#include "mime/CFileBodyCache.h"
#include "recipients/RecipientFile.h"
#include "transport/CSendSmtpConnection.h"
#include "ui/IProgressView.h"

namespace platform
{
class COdbcDatabase;
}
class CRecipientSet;

// How the program ends. A job that ran to its end, whatever its recipients' outcomes, and a job
// filed because its list is gone end with kExitOk; every failure that stopped the program has
// its own code, so a script can tell them apart.
enum ExitCode
{
    kExitOk = 0,
    kExitStartup = 2,    // no list directory, no job path, an unusable job
    kExitDataSource = 3, // the data source could not be opened
    kExitThread = 4,     // the worker thread could not be started
    kExitMessage = 5,    // the message file could not be read; the job was dropped
    kExitStatusFile = 6, // the status file could not be written; the job stays in the outbox
    kExitStatusLost = 7, // a job counted before has lost its status file; the job stays
    kExitFiling = 8,     // the job could not be filed into sent; it stays in the outbox
};

// The send job: owner of all run state, shared by the user-interface thread (start-up, close
// requests, filing the job) and the worker thread (the send run, delivery, the run log).
class CSendDlg
{
public:
    explicit CSendDlg(IProgressView& view);
    ~CSendDlg();
    CSendDlg(const CSendDlg&) = delete;
    CSendDlg& operator=(const CSendDlg&) = delete;

    // Start-up: settings, lists, job, message, the job's list, then the worker thread. True when
    // the run is under way; otherwise the program ends with ExitCode(). `jobPath` is empty when
    // the command line named no job.
    bool OnInitDialog(const std::string& iniPath, const std::optional<std::string>& jobPath);

    // Runs the view until the run has ended, waits for the worker, and files the job.
    int DoModal();

    int ExitCode() const { return m_nExitCode; }

    // Why the program ends without a run, for a note on the console; empty when a message box
    // has said it already.
    const std::string& ExitNote() const { return m_strExitNote; }

private:
    // Start-up steps.
    bool Fail(const std::string& text, const std::string& caption, int exitCode);
    bool DropJob();
    // Moves the job's three files into sent, all or none. False (nothing moved, the reason in
    // `error`) when a name in sent is taken or a move fails.
    bool FileJob(std::string& error);
    bool StartRun();

    // The send run, on the worker thread.
    void SendThreadProc();
    bool RunPass();
    bool BuildStatusFile(platform::COdbcDatabase& database);
    bool RecountStatusFile();
    // Ends the run short of its work, with the job kept in the outbox as its last save left it:
    // the reason is shown now and logged as the run's last line.
    void StopRun(int exitCode, const std::string& reason);
    void ProcessRecipient(CRecipientSet& members, const std::string& address);
    void WriteRunHeaderOnce();
    void ShowCounter();
    void SaveJob(platform::ReplaceDurability durability = platform::ReplaceDurability::Durable);

    // Delivery of one message.
    enum class Delivery
    {
        sent,        // the server accepted the message
        failed,      // an error of this recipient, tried again in the next pass
        leftPending, // an abort cut the delivery short: neither sent nor an error
    };
    Delivery Deliver(const std::string& name, const std::string& address);
    // False (with a log line) when a file the message names cannot be read.
    bool FilesStillThere();

    // One line of the run (control characters are shown escaped; see LogLineText).
    int AddLogLine(const std::string& text, bool flush);

    std::string OutboxFile(const char* ext) const;

    IProgressView& m_view;

    std::string m_strDataDir;
    std::string m_strDbLink;
    ListRegistry m_lists;
    std::string m_strJobPath;
    JobInfo m_job;
    MessageContent m_message;
    const ListInfo* m_pList = nullptr; // non-owning: a record of m_lists

    RecipientFile m_recipients;
    CSendSmtpConnection m_smtp;
    CRunLog m_log;
    int m_nPass = 0;

    std::atomic<int> m_bAbort{0};
    std::atomic<int> m_bRunning{0};
    // Set by the worker when the run cannot go on and the job must stay in the outbox as its
    // last save left it (kExitDataSource, kExitStatusFile or kExitStatusLost); read after the
    // worker is joined.
    int m_nStopExitCode = kExitOk;
    std::thread m_thread;
    bool m_bJobSaveErrorLogged = false;
    bool m_bTlsWarningLogged = false; // the unchecked-certificate warning, once per run
    bool m_bLogErrorShown = false;
    std::string m_strStopReason;           // why the run stopped with the job kept in the outbox
    std::vector<std::string> m_startFiles; // every attachment and inline file the message names
    CFileBodyCache m_fileBodies; // their base64 bodies, encoded once for every message of the run
    int m_nExitCode = kExitOk;
    std::string m_strExitNote;
};
