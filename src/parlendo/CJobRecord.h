#pragma once

#include <cstdint>
#include <string>

#include "config/JobInfo.h"
#include "config/ListRegistry.h"

// One job of the data directory as its files tell it, read without changing anything: the job
// file, the subject of its message file, its list, the counts of its status file, and the
// state that these, the job's lock and its list's daily ledger put it in.
class CJobRecord
{
public:
    enum class Folder
    {
        Outbox,
        Sent,
    };

    enum class State
    {
        Waiting,    // in the outbox, never counted: send counts its members when it starts
        BeingSent,  // a run of send holds the job's lock
        Paused,     // counted, members pending, and the list's day is full (MAXPERDAY)
        Stopped,    // counted, members pending: send goes on with them
        StatusLost, // counted, but the status file is gone or unreadable: send refuses it
        NotFiled,   // counted, nobody pending, still in the outbox: send files it
        Filed,      // in sent (members may still be pending there)
    };

    // Reads the job whose job file is "<JOBID>.job" in `folder` of `dataDir`, with the job's
    // list looked up in `lists` by its LISTID (as send looks it up) and the daily cap judged
    // as of `now` (seconds since 1970, UTC).
    void Load(const std::string& dataDir, const ListRegistry& lists, Folder folder,
              const std::string& jobId, std::int64_t now);

    const std::string& JobId() const { return m_strJobId; }
    Folder GetFolder() const { return m_folder; }
    const JobInfo& Job() const { return m_job; }
    State GetState() const { return m_state; }

    const std::string& JobPath() const { return m_strJobPath; }
    const std::string& MessagePath() const { return m_strMessagePath; }
    const std::string& StatusPath() const { return m_strStatusPath; }
    // The list of the members a run could not reach, empty when the job has none.
    const std::string& FailuresPath() const { return m_strFailuresPath; }
    // Where the job file is while the job is in the outbox: what send is started with.
    const std::string& OutboxJobPath() const { return m_strOutboxJobPath; }

    // The message file's subject (its INFO line 2); empty with MessageError() when it cannot
    // be used.
    bool HasMessage() const { return m_bMessage; }
    const std::string& Subject() const { return m_strSubject; }
    const std::string& MessageError() const { return m_strMessageError; }

    // The list whose LISTID is the job's, when there is one.
    bool HasList() const { return m_bList; }
    const std::string& ListName() const { return m_strListName; }
    const std::string& ListFile() const { return m_strListFile; }

    // The status file: whether it is there, its lines (recipients), those delivered ("1") and
    // those a run would still send to ("0" with an address). Without it all three are 0.
    bool HasStatusFile() const { return m_bStatusFile; }
    const std::string& StatusError() const { return m_strStatusError; }
    int StatusLines() const { return m_nStatusLines; }
    int Delivered() const { return m_nDelivered; }
    int Pending() const { return m_nPending; }

    // The process that holds the lock of a job being sent, where it is known.
    const std::string& LockHolder() const { return m_strLockHolder; }
    // Why the lock could not be looked at, when it could not.
    const std::string& LockError() const { return m_strLockError; }

    // The list's daily cap: MAXPERDAY (0: none), the messages of the last 24 hours in its
    // ledger, and when the next may go (seconds since 1970) when the day is full.
    int MaxPerDay() const { return m_nMaxPerDay; }
    std::size_t DayCount() const { return m_nDayCount; }
    std::int64_t DayFreesAt() const { return m_nDayFreesAt; }

private:
    void ReadStatusFile();
    void ReadLedger(const std::string& dataDir, std::int64_t now);
    void Judge(const std::string& dataDir, std::int64_t now);

    std::string m_strJobId;
    Folder m_folder = Folder::Outbox;
    JobInfo m_job;
    State m_state = State::Waiting;

    std::string m_strJobPath;
    std::string m_strMessagePath;
    std::string m_strStatusPath;
    std::string m_strFailuresPath;
    std::string m_strOutboxJobPath;

    bool m_bMessage = false;
    std::string m_strSubject;
    std::string m_strMessageError;

    bool m_bList = false;
    std::string m_strListName;
    std::string m_strListFile;

    bool m_bStatusFile = false;
    std::string m_strStatusError;
    int m_nStatusLines = 0;
    int m_nDelivered = 0;
    int m_nPending = 0;

    std::string m_strLockHolder;
    std::string m_strLockError;

    int m_nMaxPerDay = 0;
    std::size_t m_nDayCount = 0;
    std::int64_t m_nDayFreesAt = 0;
};
