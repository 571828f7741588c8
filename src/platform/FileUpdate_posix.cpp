#include "platform/FileUpdate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{

// Permissions of a new settings file before the umask, as fopen would give it.
constexpr mode_t kNewFileMode = 0666;
// The file beside the target that atomic replacements without a disk sync alternate with.
constexpr const char* kSwapSuffix = ".swap";

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Reason(const char* step, const std::string& path)
{
    return std::string(step) + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& contents)
{
    size_t done = 0;
    while (done < contents.size())
    {
        const ssize_t put = ::write(fd, contents.data() + done, contents.size() - done);
        if (put < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// Overwrites the file from its first byte (the caller truncates what lies beyond).
bool WriteAllAt(int fd, const std::string& contents)
{
    return ::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, contents);
}

mode_t ModeForReplacement(const std::string& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) == 0)
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return kNewFileMode & ~mask;
}

// Makes the rename itself durable: the directory entry lives in the directory's data.
void SyncDirectory(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}

// The replacement without disk syncs. Renaming a freshly written file over an existing one makes
// ext4 push the new data to the disk at once (its replace-by-rename safeguard), which costs
// milliseconds. Instead the new contents are written into a swap file that stays beside the
// target, and the two names are exchanged in one atomic step: the swap file then holds the
// previous contents and is overwritten by the next replacement. Its blocks are already on the
// disk, so even a power cut finds a complete earlier state under the target's name (the swap
// file is synced once, when it is new). False when the exchange is not available here.
bool ExchangeWithSwapFile(const std::string& path, const std::string& contents, mode_t mode,
                          std::string& error, bool& unsupported)
{
    unsupported = false;
#ifdef RENAME_EXCHANGE
    const std::string swap = path + kSwapSuffix;
    const int fd = ::open(swap.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0)
    {
        error = Reason("cannot open", swap);
        return false;
    }
    struct stat st
    {
    };
    const bool fresh = ::fstat(fd, &st) != 0 || st.st_size == 0;
    const bool written = ::fchmod(fd, mode) == 0 && WriteAllAt(fd, contents) &&
                         ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0 &&
                         (!fresh || ::fsync(fd) == 0);
    if (!written)
        error = Reason("cannot write", swap);
    if (::close(fd) != 0 && written)
    {
        error = Reason("cannot close", swap);
        return false;
    }
    if (!written)
        return false;
    if (::renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    // A missing target or a file system without the exchange: the caller renames instead.
    unsupported = errno == ENOENT || errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
    error = Reason("cannot replace", path);
    ::unlink(swap.c_str());
    return false;
#else
    (void)path, (void)contents, (void)mode, (void)error;
    unsupported = true;
    return false;
#endif
}

} // namespace

bool MoveFileNoReplace(const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
#endif
    // A hard link fails when the target exists, so no check-then-act race.
    if (::link(from.c_str(), to.c_str()) == 0)
    {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST || errno == ENOENT)
        return false;
    // File systems without hard links: the best left is a test before the rename.
    struct stat st
    {
    };
    if (::lstat(to.c_str(), &st) == 0 || ::lstat(from.c_str(), &st) != 0)
        return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& contents, std::string& error,
                           ReplaceDurability durability)
{
    const bool durable = durability == ReplaceDurability::Durable;
    if (!durable)
    {
        bool unsupported = false;
        if (ExchangeWithSwapFile(path, contents, ModeForReplacement(path), error, unsupported))
            return true;
        if (!unsupported)
            return false;
        error.clear();
    }
    std::string temp = path + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
    {
        error = Reason("cannot create a temporary file for", path);
        return false;
    }
    const bool written = ::fchmod(fd, ModeForReplacement(path)) == 0 && WriteAll(fd, contents) &&
                         (!durable || ::fsync(fd) == 0);
    if (!written)
        error = Reason("cannot write", temp);
    if (::close(fd) != 0 && written)
    {
        error = Reason("cannot close", temp);
        ::unlink(temp.c_str());
        return false;
    }
    if (!written)
    {
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0)
    {
        error = Reason("cannot replace", path);
        ::unlink(temp.c_str());
        return false;
    }
    if (durable)
    {
        // The durable state stands on its own: a swap file left by earlier replacements goes.
        ::unlink((path + kSwapSuffix).c_str());
        SyncDirectory(DirectoryOf(path));
    }
    return true;
}

} // namespace platform
