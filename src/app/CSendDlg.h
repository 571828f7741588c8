#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/CLockFile.h"

#include "app/CDailyLedger.h"
#include "app/CFailureSummary.h"
#include "app/CRunLogLines.h"
#include "app/ExitCode.h"
#include "config/JobInfo.h"
#include "config/ListRegistry.h"
#include "content/MessageContent.h"
#include "ui/IProgressView.h"

// The send job: start-up, the view and the filing of the job on the user-interface thread, and
// the worker thread that drives the send run (CSendRun) over the job's member table, mail
// server, status file and job file.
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

    // Whether a job whose LISTID no list has, while every list file reads, is filed unsent (the
    // list is gone for good, as the person says: the Windows manager, or send --file-unsent)
    // instead of waiting in the outbox. Set before OnInitDialog; off by default.
    void FileJobsOfGoneLists(bool file) { m_bFileGoneListJobs = file; }

    // Why the program ends without a run, for a note on the console; empty when a message box
    // has said it already.
    const std::string& ExitNote() const { return m_strExitNote; }

private:
    // Start-up steps.
    bool Fail(const std::string& text, const std::string& caption, int exitCode);
    // Takes the job's lock, so that no second run sends it at the same time. False with the
    // exit code set when another run has it or it cannot be taken.
    bool LockJob();
    bool DropJob();
    // The job's list is not among those read: says which list files could not be read, or
    // that no list has the job's LISTID, and keeps the job in the outbox.
    bool ListNotFound();
    // The files and folders of the list's secrets that others may read or write.
    std::vector<std::string> OpenSecrets() const;
    // Loads the daily ledger of the job's list (MAXPERDAY). False with the message to show.
    bool LoadLedger(std::string& error);
    // Moves the job's three files into sent, all or none. False (nothing moved, the reason in
    // `error`) when a name in sent is taken or a move fails.
    bool FileJob(std::string& error);
    bool StartRun();
    // Files the job after a run that reached its end; the exit code of the program.
    int FileAfterRun();

    // The send run, on the worker thread.
    void SendThreadProc();
    // Writes "<JOBID>.failed.csv" beside the job's files, or removes an old one when every
    // member was reached.
    void WriteFailureList(const CFailureSummary& failures);

    std::string OutboxFile(const char* ext) const;

    IProgressView& m_view;

    std::string m_strDataDir;
    std::string m_strDbLink;
    ListRegistry m_lists;
    std::string m_strJobPath;
    JobInfo m_job;
    MessageContent m_message;
    const ListInfo* m_pList = nullptr;    // non-owning: a record of m_lists
    std::optional<CDailyLedger> m_ledger; // the list's daily ledger, when it caps the day
    platform::CLockFile m_jobLock;        // held while this process works on the job

    CRunLogLines m_lines; // the lines of the start-up and the run, to the view and the run log

    std::atomic<int> m_bAbort{0};
    // The termination signal that asked the run to stop, set just before m_bAbort.
    std::string m_strStopCause;
    std::atomic<int> m_bRunning{0};
    // Set by the worker when the run cannot go on and the job must stay in the outbox as its
    // last save left it (kExitDataSource, kExitStatusFile, kExitJobFile, ...); read after the
    // worker is joined.
    int m_nStopExitCode = kExitOk;
    std::thread m_thread;
    int m_nExitCode = kExitOk;
    std::string m_strExitNote;
    bool m_bFileGoneListJobs = false;
};
