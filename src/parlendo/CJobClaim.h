#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegularFile.h"

#include "config/JobInfo.h"

// A job number taken in a data directory, and every file written under it: the message file
// "<JOBID>.vmsg" of the outbox, the job's folder "files/<JOBID>/" with the message's files, and
// last the job file "<JOBID>.job", so that send never sees a job whose message is not whole.
// Unless the job is kept, all of it is removed again when the object goes.
class CJobClaim
{
public:
    explicit CJobClaim(std::string dataDir) : m_strDataDir(std::move(dataDir)) {}
    ~CJobClaim();
    CJobClaim(const CJobClaim&) = delete;
    CJobClaim& operator=(const CJobClaim&) = delete;

    // The number a new job would take now: one above every number that names a file of
    // outbox/ or sent/ ("17.job", "17.vmsg", "17.db", ...) or a folder of files/.
    static bool NextFreeJobId(const std::string& dataDir, std::string& jobId, std::string& error);

    // Takes the next free number by creating its message file exclusively (O_CREAT|O_EXCL):
    // two runs never take one number, a number taken meanwhile is passed over. Then makes the
    // job's folder of files. False with the reason in `error`.
    bool Claim(std::string& error);

    // "<DATADIR>files/<JOBID>/": the folder of the job's files.
    static std::string FilesDirOf(const std::string& dataDir, const std::string& jobId);

    const std::string& JobId() const { return m_strJobId; }
    std::string FilesDir() const { return FilesDirOf(m_strDataDir, m_strJobId); }
    std::string JobPath() const;

    // A folder under FilesDir(), made new.
    bool MakeFolder(const std::string& path, std::string& error);
    // A new file with `content`, or a copy of the file `from` of at most `maxBytes`, synced to
    // the disk.
    bool WriteFile(const std::string& path, std::string_view content, std::string& error);
    bool CopyFile(const std::string& from, const std::string& path, std::uint64_t maxBytes,
                  std::string& error);

    // The message file's text, into the file claimed.
    bool WriteMessage(const std::string& text, std::string& error);
    // The job file: saved beside its name first and moved there without replacing anything.
    bool WriteJob(const JobInfo& job, std::string& error);

    // The job stays: nothing is removed.
    void Keep() { m_bKeep = true; }

private:
    bool Remember(const std::string& path);

    std::string m_strDataDir;
    std::string m_strJobId;
    platform::FilePtr m_pMessage;    // the claimed message file, open for writing
    std::vector<std::string> m_made; // files and folders made, in order
    bool m_bKeep = false;
};
