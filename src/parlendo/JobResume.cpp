#include "parlendo/JobResume.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/CLockFile.h"
#include "platform/FileUpdate.h"
#include "platform/Files.h"

#include "config/DataPaths.h"
#include "config/JobInfo.h"
#include "config/JobPaths.h"
#include "content/MessageContent.h"
#include "recipients/RecipientFile.h"

#include "parlendo/ToolExit.h"

namespace
{

constexpr const char* kNotAJobId = "\"%s\" is not a JOBID: a JOBID is a plain file name";
constexpr const char* kInOutbox =
    "job %s is in the outbox, not filed: send goes on with it as it is (%s)";
constexpr const char* kNoSuchJob = "no such job: %s (no %s)";
constexpr const char* kBusy = "job %s is being sent by a run of send%s: nothing was changed";
constexpr const char* kLockFailed = "the lock of job %s cannot be taken: %s";
constexpr const char* kOtherJobId = "%s says JOBID=%s: send would take the files of that job "
                                    "instead of this one's; nothing was moved";
constexpr const char* kNeverCounted =
    "job %s has nothing pending: it was filed without its members counted (RECIPIENTS=0 in "
    "%s), so it has no status file to go on from; nothing was moved";
constexpr const char* kNoStatusFile =
    "job %s has no status file %s: who is still pending cannot be told; nothing was moved";
constexpr const char* kStatusUnreadable = "the status file %s cannot be read (%s)";
constexpr const char* kNothingPending =
    "job %s has nothing pending: no line of %s is still \"0\"; nothing was moved";
constexpr const char* kNoMessage =
    "job %s has no usable message file (%s): send would drop the job; nothing was moved";
constexpr const char* kTaken = "%s is already there: nothing was moved";
constexpr const char* kMoveFailed = "%s could not be moved to %s%s";
constexpr const char* kNotMovedBack = "; %s could not be moved back to %s";

// The job's files in the order they move: the job file last, which makes it a job of the
// outbox for send and for parlendo's listing.
constexpr std::array<const char*, 4> kMoveOrder = {datapaths::kFailedExt, datapaths::kStatusExt,
                                                   datapaths::kMessageExt, datapaths::kJobExt};

// The text with each %s in turn replaced by the next value.
std::string Format(const char* format, const std::string& a, const std::string& b = {},
                   const std::string& c = {})
{
    std::string text = format;
    for (const std::string* value : {&a, &b, &c})
    {
        const std::size_t at = text.find("%s");
        if (at == std::string::npos)
            break;
        text.replace(at, 2, *value);
    }
    return text;
}

bool Exists(const std::string& path)
{
    platform::FileStatus status;
    return platform::GetFileStatus(path, status);
}

bool Refuse(int code, std::string text, int& exitCode, std::string& error)
{
    exitCode = code;
    error = std::move(text);
    return false;
}

} // namespace

bool ResumeFiledJob(const std::string& dataDir, const std::string& jobId, int& pending,
                    int& exitCode, std::string& error, const FileMove& move)
{
    pending = 0;
    const auto sent = [&](const char* ext) { return datapaths::SentFile(dataDir, jobId, ext); };
    const auto outbox = [&](const char* ext) { return datapaths::OutboxFile(dataDir, jobId, ext); };

    // 1. The job: filed, and not a job of the outbox.
    std::string reason;
    if (!CheckJobId(jobId, reason))
        return Refuse(kToolUsage, Format(kNotAJobId, jobId), exitCode, error);
    if (!Exists(sent(datapaths::kJobExt)))
    {
        if (Exists(outbox(datapaths::kJobExt)))
            return Refuse(kToolNotFound, Format(kInOutbox, jobId, outbox(datapaths::kJobExt)),
                          exitCode, error);
        return Refuse(kToolNotFound, Format(kNoSuchJob, jobId, sent(datapaths::kJobExt)), exitCode,
                      error);
    }

    // 2. Send's own lock of the job, held to the end: no run starts on the job while its files
    //    move, and none that runs now is disturbed.
    platform::CLockFile lock;
    std::string holder;
    switch (lock.TryLock(outbox(datapaths::kLockExt), holder, reason))
    {
    case platform::CLockFile::Result::Locked:
        break;
    case platform::CLockFile::Result::Busy:
        return Refuse(kToolBusy,
                      Format(kBusy, jobId, holder.empty() ? "" : " (process " + holder + ")"),
                      exitCode, error);
    case platform::CLockFile::Result::Failed:
        return Refuse(kToolFiles, Format(kLockFailed, jobId, reason), exitCode, error);
    }

    // 3. What a run would do with it: go on from its status file with the lines still "0".
    JobInfo job;
    job.Load(sent(datapaths::kJobExt));
    if (job.m_strJobId != jobId)
        return Refuse(kToolInput, Format(kOtherJobId, sent(datapaths::kJobExt), job.m_strJobId),
                      exitCode, error);
    // A run of a job with RECIPIENTS 0 counts its members afresh from the member table, where
    // those it reached are still subscribed: they would get a second copy.
    if (job.m_nRecipients == 0)
        return Refuse(kToolNotFound, Format(kNeverCounted, jobId, sent(datapaths::kJobExt)),
                      exitCode, error);
    std::vector<std::string> addresses;
    bool missing = false;
    if (!ReadPendingAddresses(sent(datapaths::kStatusExt), addresses, missing, reason))
    {
        if (missing)
            return Refuse(kToolNotFound, Format(kNoStatusFile, jobId, sent(datapaths::kStatusExt)),
                          exitCode, error);
        return Refuse(kToolFiles, Format(kStatusUnreadable, sent(datapaths::kStatusExt), reason),
                      exitCode, error);
    }
    if (addresses.empty())
        return Refuse(kToolNotFound, Format(kNothingPending, jobId, sent(datapaths::kStatusExt)),
                      exitCode, error);
    // A job of the outbox whose message file cannot be used is dropped by the next run.
    MessageContent message;
    if (!message.Load(sent(datapaths::kMessageExt)))
        return Refuse(kToolNotFound, Format(kNoMessage, jobId, message.GetError()), exitCode,
                      error);

    // 4. Every name in the outbox free before anything moves: nothing there is replaced.
    std::vector<const char*> files;
    for (const char* ext : kMoveOrder)
    {
        if (!Exists(sent(ext)))
            continue; // only the list of failures may be missing: the others were checked
        if (Exists(outbox(ext)))
            return Refuse(kToolFiles, Format(kTaken, outbox(ext)), exitCode, error);
        files.push_back(ext);
    }

    // 5. Each file by a rename; when one fails, those moved go back.
    const FileMove rename = move ? move : FileMove(platform::MoveFileNoReplace);
    std::vector<const char*> moved;
    for (const char* ext : files)
    {
        errno = 0;
        if (rename(sent(ext), outbox(ext)))
        {
            moved.push_back(ext);
            continue;
        }
        const std::string cause = errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : "";
        std::string text = Format(kMoveFailed, sent(ext), outbox(ext), cause);
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            if (!rename(outbox(*it), sent(*it)))
                text += Format(kNotMovedBack, outbox(*it), sent(*it));
        return Refuse(kToolFiles, text, exitCode, error);
    }
    pending = static_cast<int>(addresses.size());
    return true;
}
