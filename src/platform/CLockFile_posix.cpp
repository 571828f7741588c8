#include "platform/CLockFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{

// The lock file is only a marker, readable by all so that another run can name the holder.
constexpr mode_t kLockFileMode = 0644;
// Rounds of the open-lock-check loop: the holder may remove the file between another process's
// open and its lock, which then holds a lock on a name that is gone and must start again.
constexpr int kLockTries = 8;
// Room for the decimal process id a holder writes.
constexpr std::size_t kPidBytes = 32;

std::string Reason(const char* step, const std::string& path)
{
    return std::string(step) + " " + path + ": " + std::strerror(errno);
}

// The process id the holder wrote into the file, without its line end.
std::string ReadHolder(int fd)
{
    char text[kPidBytes] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    std::string holder = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r'))
        holder.pop_back();
    return holder;
}

} // namespace

struct CLockFile::State
{
    int fd = -1;
    std::string path;
};

CLockFile::CLockFile() : m_pState(std::make_unique<State>()) {}

CLockFile::~CLockFile()
{
    if (m_pState->fd < 0)
        return;
    // Removed while still locked, so that nobody can lock the name in between and find it gone.
    ::unlink(m_pState->path.c_str());
    ::close(m_pState->fd);
}

CLockFile::Result CLockFile::TryLock(const std::string& path, std::string& holder,
                                     std::string& error)
{
    for (int round = 0; round < kLockTries; ++round)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                              kLockFileMode);
        if (fd < 0)
        {
            error = Reason("cannot open", path);
            return Result::Failed;
        }
        struct stat opened
        {
        };
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        {
            ::close(fd);
            error = "refused to use " + path + ": it is not a regular file";
            return Result::Failed;
        }
        // A second name for the file (a hard link planted in the outbox) would have the holder's
        // process id written into whatever file it names.
        if (opened.st_nlink > 1)
        {
            ::close(fd);
            error = "refused to use " + path + ": the file has other names (a hard link)";
            return Result::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            const bool busy = errno == EWOULDBLOCK;
            if (!busy)
                error = Reason("cannot lock", path);
            holder = ReadHolder(fd);
            ::close(fd);
            return busy ? Result::Busy : Result::Failed;
        }
        // The holder before may have removed the name between the open and the lock.
        struct stat named
        {
        };
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
        {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0)
            {
                // The lock holds all the same; only the holder's name is missing.
            }
            m_pState->fd = fd;
            m_pState->path = path;
            return Result::Locked;
        }
        ::close(fd);
    }
    error = "cannot lock " + path + ": its name keeps changing";
    return Result::Failed;
}

CLockFile::Look CLockFile::Peek(const std::string& path, std::string& holder, std::string& error)
{
    holder.clear();
    // Never made here: a holder makes the file before it locks it and removes it before it
    // gives the lock up, so a missing file is a lock nobody holds.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno == ENOENT)
            return Look::Free;
        error = Reason("cannot open", path);
        return Look::Failed;
    }
    struct stat opened
    {
    };
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
    {
        ::close(fd);
        error = "refused to look at " + path + ": it is not a regular file";
        return Look::Failed;
    }
    // A shared lock that is granted is given back at once: the file was left by a holder that
    // ended without removing it (killed), and the lock is free.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
    {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return Look::Free;
    }
    const bool held = errno == EWOULDBLOCK;
    if (held)
        holder = ReadHolder(fd);
    else
        error = Reason("cannot lock", path);
    ::close(fd);
    return held ? Look::Held : Look::Failed;
}

} // namespace platform
