/*
 * Takes a job number by creating its message file exclusively, writes the job's files under it,
 * and undoes all that unless the job is kept. Claim comes first: it sets the number and opens the
 * message file, which WriteMessage later fills and closes. Paths made are recorded in m_made in
 * order, and the destructor removes them backwards, so a failing method just returns false and
 * leaves the clearing up to it. WriteJob belongs last, since the job file makes the job visible to
 * send.
 */
#include "parlendo/CJobClaim.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/Directory.h"
#include "platform/FileUpdate.h"
#include "platform/Files.h"
#include "platform/PathSeparator.h"

#include "config/DataPaths.h"

namespace
{

// The folder of the data directory that holds each job's files, one folder per JOBID.
constexpr const char* kFilesFolder = "files";
// Numbers tried past the first free one when other runs take them meanwhile.
constexpr int kClaimTries = 1000;
// The piece of a file copied at a time.
constexpr std::size_t kCopyPieceBytes = 64 * 1024;
// What the job file is saved as before it takes its name (send looks for "<JOBID>.job" only).
constexpr const char* kJobTempExt = ".job.new";

// The number that a name of the job folders starts with ("17" of "17.job", of "17"), or false.
bool LeadingNumber(const std::string& name, bool whole, std::uint64_t& number)
{
    const char* end = name.data() + name.size();
    const auto [stop, fault] = std::from_chars(name.data(), end, number);
    // A number too large for 64 bits is a fault too, so such a name is passed over.
    if (fault != std::errc() || stop == name.data())
        return false;
    // With `whole` nothing may follow the digits; otherwise a dot must, so "17.job" gives 17 while
    // "17" and "17a.job" give nothing. For "17", `stop` is at the string's terminating NUL, which
    // may be read.
    return whole ? stop == end : *stop == '.';
}

// The highest number among the names of `folder`; a folder that may be missing (no job filed
// yet, no job with files yet) counts as empty.
bool Highest(const std::string& folder, bool whole, bool mayBeMissing, std::uint64_t& highest,
             std::string& error)
{
    std::vector<std::string> names;
    errno = 0;
    if (!platform::ListDirectory(folder, names))
    {
        if (errno == ENOENT && mayBeMissing)
            return true;
        error =
            "cannot read " + folder + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
        return false;
    }
    for (const std::string& name : names)
    {
        std::uint64_t number = 0;
        if (LeadingNumber(name, whole, number) && number > highest)
            highest = number;
    }
    return true;
}

// Looks at the name itself without following a symbolic link, so a dangling link counts as
// something. A look that fails for a reason other than absence counts too, so that a name in doubt
// is not taken for free.
bool SomethingAt(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() !=
           std::filesystem::file_type::not_found;
}

std::string SystemReason()
{
    return errno != 0 ? std::string(": ") + std::strerror(errno) : std::string();
}

} // namespace

CJobClaim::~CJobClaim()
{
    m_pMessage.reset();
    if (m_bKeep)
        return;
    // Newest first: the files of a folder before the folder.
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it)
    {
        // A folder is removed only when it is empty, so one that holds a file this object did not
        // record stays.
        std::error_code ignored;
        std::filesystem::remove(*it, ignored);
    }
}

bool CJobClaim::NextFreeJobId(const std::string& dataDir, std::string& jobId, std::string& error)
{
    // All three folders raise the same maximum: 17.job in the outbox, 18.db in sent and a folder
    // files/21 give 22, and no numbers at all give 1. Nothing is reserved here; Claim does that.
    std::uint64_t highest = 0;
    if (!Highest(datapaths::OutboxDir(dataDir), false, false, highest, error) ||
        !Highest(datapaths::SentDir(dataDir), false, true, highest, error) ||
        !Highest(dataDir + kFilesFolder, true, true, highest, error))
        return false;
    jobId = std::to_string(highest + 1);
    return true;
}

std::string CJobClaim::FilesDirOf(const std::string& dataDir, const std::string& jobId)
{
    return dataDir + kFilesFolder + platform::kPathSeparator + jobId + platform::kPathSeparator;
}

std::string CJobClaim::JobPath() const
{
    return datapaths::OutboxFile(m_strDataDir, m_strJobId, datapaths::kJobExt);
}

// The destructor removes whatever is listed here, so a path may be recorded only once this object
// has made it or, as in WriteJob, has found its name free.
bool CJobClaim::Remember(const std::string& path)
{
    m_made.push_back(path);
    return true;
}

bool CJobClaim::Claim(std::string& error)
{
    std::string first;
    if (!NextFreeJobId(m_strDataDir, first, error))
        return false;
    std::uint64_t number = std::stoull(first);
    const std::string filesRoot = m_strDataDir + kFilesFolder;
    if (!platform::MakeDirectory(filesRoot))
    {
        error = "cannot make the folder " + filesRoot + SystemReason();
        return false;
    }
    for (int attempt = 0; attempt < kClaimTries; ++attempt, ++number)
    {
        const std::string id = std::to_string(number);
        const std::string messagePath =
            datapaths::OutboxFile(m_strDataDir, id, datapaths::kMessageExt);
        std::string why;
        errno = 0;
        platform::FilePtr message =
            platform::OpenRegularFile(messagePath, platform::FileAccess::CreateNew, why);
        if (!message)
        {
            // A failed creation with something in place means the number is taken, and the next is
            // tried; with nothing in place it is a real fault, and trying on would not help.
            if (SomethingAt(messagePath))
                continue; // another run took it
            error = "cannot write " + messagePath + ": " + why;
            return false;
        }
        m_pMessage = std::move(message);
        Remember(messagePath);
        // The number's other files must be free too: a job file or folder left by someone else
        // means the number is not this job's to take.
        const std::string folder = filesRoot + platform::kPathSeparator + id;
        if (SomethingAt(datapaths::OutboxFile(m_strDataDir, id, datapaths::kJobExt)) ||
            SomethingAt(datapaths::OutboxFile(m_strDataDir, id, datapaths::kStatusExt)) ||
            SomethingAt(datapaths::SentFile(m_strDataDir, id, datapaths::kJobExt)) ||
            SomethingAt(folder))
        {
            m_pMessage.reset();
            std::error_code ignored;
            std::filesystem::remove(messagePath, ignored);
            // The entry must go with the file: otherwise the destructor would remove that path
            // again, by then perhaps the message file of another run.
            m_made.pop_back();
            continue;
        }
        m_strJobId = id;
        errno = 0;
        if (!platform::MakeDirectory(folder))
        {
            error = "cannot make the folder " + folder + SystemReason();
            return false;
        }
        Remember(folder);
        return true;
    }
    error = "no free job number from " + first + " on";
    return false;
}

bool CJobClaim::MakeFolder(const std::string& path, std::string& error)
{
    errno = 0;
    // An existing path is refused before MakeDirectory is asked: recording it would let the
    // destructor remove a folder that this object did not make.
    if (SomethingAt(path) || !platform::MakeDirectory(path))
    {
        error = "cannot make the folder " + path + SystemReason();
        return false;
    }
    return Remember(path);
}

bool CJobClaim::WriteFile(const std::string& path, std::string_view content, std::string& error)
{
    std::string why;
    platform::FilePtr file = platform::OpenRegularFile(path, platform::FileAccess::CreateNew, why);
    if (!file)
    {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    Remember(path);
    if (std::fwrite(content.data(), 1, content.size(), file.get()) != content.size() ||
        !platform::SyncFileData(file.get()))
    {
        error = "cannot write " + path + SystemReason();
        return false;
    }
    return true;
}

bool CJobClaim::CopyFile(const std::string& from, const std::string& path, std::uint64_t maxBytes,
                         std::string& error)
{
    std::string why;
    const platform::FilePtr source =
        platform::OpenRegularFile(from, platform::FileAccess::ReadThroughLink, why);
    if (!source)
    {
        error = "cannot read " + from + ": " + why;
        return false;
    }
    const platform::FilePtr copy =
        platform::OpenRegularFile(path, platform::FileAccess::CreateNew, why);
    if (!copy)
    {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    Remember(path);
    std::vector<char> piece(kCopyPieceBytes);
    std::uint64_t total = 0;
    for (;;)
    {
        const std::size_t got = std::fread(piece.data(), 1, piece.size(), source.get());
        total += got;
        // The limit is held against the bytes really read, before they are written, so a source
        // that grows meanwhile is caught. With a limit of 100000 and a source of 150000 bytes, the
        // first piece of 65536 is written and the second, bringing the total to 131072, is
        // refused.
        if (total > maxBytes)
        {
            error = from + " has grown past " + std::to_string(maxBytes) + " bytes";
            return false;
        }
        if (got > 0 && std::fwrite(piece.data(), 1, got, copy.get()) != got)
        {
            error = "cannot write " + path + SystemReason();
            return false;
        }
        // A short piece means the end or a read error, told apart by ferror below. A source of
        // exactly 65536 bytes ends with a second read of 0 bytes.
        if (got < piece.size())
            break;
    }
    if (std::ferror(source.get()) != 0)
    {
        error = "cannot read " + from + SystemReason();
        return false;
    }
    if (!platform::SyncFileData(copy.get()))
    {
        error = "cannot write " + path + SystemReason();
        return false;
    }
    return true;
}

bool CJobClaim::WriteMessage(const std::string& text, std::string& error)
{
    const std::string path =
        datapaths::OutboxFile(m_strDataDir, m_strJobId, datapaths::kMessageExt);
    errno = 0;
    // The first failure stops the chain. The result of fclose counts because a write error can
    // surface as late as that, and release() keeps m_pMessage from closing the file twice. After a
    // success m_pMessage is empty, so a second call fails.
    if (!m_pMessage || std::fwrite(text.data(), 1, text.size(), m_pMessage.get()) != text.size() ||
        !platform::SyncFileData(m_pMessage.get()) || std::fclose(m_pMessage.release()) != 0)
    {
        error = "cannot write " + path + SystemReason();
        return false;
    }
    return true;
}

bool CJobClaim::WriteJob(const JobInfo& job, std::string& error)
{
    const std::string temp = datapaths::OutboxFile(m_strDataDir, m_strJobId, kJobTempExt);
    const std::string path = JobPath();
    if (SomethingAt(temp))
    {
        error = "cannot write " + temp + ": something is in its place";
        return false;
    }
    // Recorded before Save, which may leave part of a file behind when it fails.
    Remember(temp);
    if (!job.Save(temp, error))
        return false;
    errno = 0;
    if (!platform::MoveFileNoReplace(temp, path))
    {
        error = "cannot move " + temp + " to " + path + SystemReason();
        return false;
    }
    // The last entry must follow the file to its final name. As the newest entry, the job file is
    // then removed before its message when the job is not kept.
    m_made.back() = path;
    return true;
}
