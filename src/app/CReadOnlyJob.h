#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/IMemberTable.h"
#include "config/JobInfo.h"
#include "config/ListRegistry.h"
#include "content/MessageContent.h"

// A job as start-up finds it, for the runs that only look at it (the preview and the test
// send): the settings, the lists, the job file, its message and its list, read as start-up
// reads them, and its pending members in the order a run takes them. Nothing is written: a
// message file that cannot be read does not drop the job, a job whose list is gone is not
// filed, and a counted job's status file is only read.
class CReadOnlyJob
{
public:
    CReadOnlyJob() = default;
    CReadOnlyJob(const CReadOnlyJob&) = delete;
    CReadOnlyJob& operator=(const CReadOnlyJob&) = delete;

    // False with ExitCode() and Error() when the job cannot be used; the codes mean what they
    // mean for a run (kExitStartup, kExitMessage), but no file is touched.
    bool Load(const std::string& iniPath, const std::optional<std::string>& jobPath);

    // The pending addresses a run would take, in its order: those still pending in the status
    // file of a job counted before, else the pending selection of the member table (which
    // must be open), made into status file lines and read back as a pass reads them. False
    // with ExitCode() and Error(): kExitStatusLost, kExitDataSource.
    bool PendingAddresses(IMemberTable& members, std::vector<std::string>& addresses);

    const std::string& DataDir() const { return m_strDataDir; }
    const std::string& DbLink() const { return m_strDbLink; }
    const JobInfo& Job() const { return m_job; }
    const MessageContent& Message() const { return m_message; }
    const ListInfo& List() const { return *m_pList; } // after a successful Load
    std::string StatusFilePath() const;

    int ExitCode() const { return m_nExitCode; }
    const std::string& Error() const { return m_strError; }

private:
    bool Fail(int exitCode, std::string error);

    std::string m_strDataDir;
    std::string m_strDbLink;
    ListRegistry m_lists;
    JobInfo m_job;
    MessageContent m_message;
    const ListInfo* m_pList = nullptr; // non-owning: a record of m_lists
    int m_nExitCode = 0;
    std::string m_strError;
};
