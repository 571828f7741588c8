#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/CRunLogLines.h"
#include "app/ExitCode.h"
#include "app/IJobFile.h"
#include "app/IMailSession.h"
#include "app/IMemberTable.h"
#include "app/IStatusFile.h"
#include "config/JobInfo.h"
#include "config/ListInfo.h"
#include "content/MessageContent.h"
#include "mime/CFileBodyCache.h"
#include "mime/CMailMessage.h"
#include "ui/IProgressView.h"

// The send run of one job, on the worker thread: the status file built from the pending
// members (or recounted when the job resumes), the main pass and up to three retry passes
// over the members still pending, one message per member, the counters, the status marks and
// received counts, the job saves and the run's log lines. It reaches the member table, the
// mail server, the status file and the job file only through their interfaces, so its rules
// can be exercised without a database or a server.
class CSendRun
{
public:
    // What the run works with; all of it outlives the run.
    struct Services
    {
        IMemberTable& members;
        IMailSession& session;
        IStatusFile& status;
        IJobFile& jobFile;
    };

    // Retry passes after the main pass, while the pass before had errors.
    static constexpr int kRetryPasses = 3;

    CSendRun(IProgressView& view, CRunLogLines& lines, const std::atomic<int>& abort, JobInfo& job,
             const MessageContent& message, const ListInfo& list, const Services& services);
    CSendRun(const CSendRun&) = delete;
    CSendRun& operator=(const CSendRun&) = delete;

    // Runs the passes and ends the run: with its totals and a synced job save when it reached
    // its end (kExitOk, also after an abort), otherwise with the reason it stopped as the log's
    // last line and the exit code that says why (the job then stays as its last save left it).
    int Run();

private:
    bool RunPass();
    bool BuildStatusFile();
    bool RecountStatusFile();
    // Ends the run short of its work: the reason is shown now and logged as the run's last line.
    void StopRun(int exitCode, const std::string& reason);
    void ProcessRecipient(const std::string& address);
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
    // The next pending member, looked up and rendered while the current one's message is on
    // its way: on a pipelining connection its envelope follows the current end-of-data mark.
    struct Ahead
    {
        std::string address;
        std::string name;
        std::unique_ptr<CMailMessage> message;
    };
    // Prepares the member after the current one; false when there is none to send ahead
    // (the end of the pass, a member not in the table, a message that cannot be built).
    bool PrepareAhead();
    // Whether the member's message was prepared ahead (and its envelope may be on its way).
    bool IsAhead(const std::string& address) const
    {
        return m_ahead.message && m_ahead.address == address;
    }
    Delivery LeavePending(const std::string& address);
    // False (with a log line) when a file the message names cannot be read.
    bool FilesStillThere();

    bool Aborted() const { return m_abort.load() != 0; }

    IProgressView& m_view;
    CRunLogLines& m_lines;
    const std::atomic<int>& m_abort; // set by the user-interface thread
    JobInfo& m_job;
    const MessageContent& m_message;
    const ListInfo& m_list;
    Services m_services;

    int m_nPass = 0;
    int m_nStopExitCode = kExitOk;
    std::string m_strStopReason;           // why the run stopped short of its work
    std::vector<std::string> m_startFiles; // every attachment and inline file the message names
    CFileBodyCache m_fileBodies; // their base64 bodies, encoded once for every message of the run
    bool m_bJobSaveErrorLogged = false;
    bool m_bTlsWarningLogged = false; // the unchecked-certificate warning, once per run
    Ahead m_ahead;                    // the next member, when prepared
};
