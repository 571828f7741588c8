#include "platform/FileUpdate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/RegularFile.h"

namespace platform
{

namespace
{

// Permissions of a new settings file before the umask, as fopen would give it.
constexpr mode_t kNewFileMode = 0666;
// The file beside the target that atomic replacements without a disk sync alternate with.
constexpr const char* kSwapSuffix = ".swap";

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

// What the replacement needs to know of the target as it stands.
struct TargetState
{
    mode_t mode;        // the permissions the new file gets
    bool regularOrNone; // a regular file or nothing: the swap file may be exchanged with it
};

// The target's own permissions, or the usual ones of a new file. A link in its place lends it
// none (the replacement takes the link's place and leaves the file it points to alone), and is
// not exchanged with the swap file, which would then hold the link.
TargetState InspectTarget(const std::string& path)
{
    struct stat st
    {
    };
    const bool found = ::lstat(path.c_str(), &st) == 0;
    if (found && S_ISREG(st.st_mode))
        return {static_cast<mode_t>(st.st_mode & 07777), true};
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return {static_cast<mode_t>(kNewFileMode & ~mask), !found};
}

// Opens the swap file, or creates it when missing (O_EXCL: nothing already there is followed).
// Whoever else can write into the folder could put a link or a file of theirs under the swap
// file's name: the swap file is refused unless it is a regular file of ours with no other name,
// since it is rewritten whole and given the target's permissions.
int OpenSwapFile(const std::string& swap, mode_t mode, bool& fresh, std::string& error)
{
    fresh = false;
    int fd = ::open(swap.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
    {
        fd = ::open(swap.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        fresh = fd >= 0;
    }
    if (fd < 0)
    {
        error = errno == ELOOP
                    ? "refused to use " + swap + ": it is a symbolic link, not a regular file"
                    : Reason("cannot open", swap);
        return -1;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_uid != ::geteuid())
    {
        error = "refused to use " + swap + ": it is not a regular file of this user's own";
        ::close(fd);
        return -1;
    }
    fresh = fresh || st.st_size == 0;
    return fd;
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
    bool fresh = false;
    const int fd = OpenSwapFile(swap, mode, fresh, error);
    if (fd < 0)
        return false;
    // The descriptor is the checked regular file itself, so the change of permissions cannot
    // reach any other file.
    const bool written = ::fchmod(fd, mode) == 0 && WriteAllAt(fd, contents) &&
                         ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0 &&
                         (!fresh || ::fsync(fd) == 0);
    if (!written)
        error = Reason("cannot write", path);
    if (::close(fd) != 0 && written)
        error = Reason("cannot write", path);
    else if (written)
    {
        if (::renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0)
            return true;
        // A missing target or a file system without the exchange: the caller renames instead.
        unsupported = errno == ENOENT || errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
        error = Reason("cannot replace", path);
    }
    // A swap file cut short by a full disk holds neither state: it goes, and the next
    // replacement starts a new one. The name is unlinked, never followed.
    ::unlink(swap.c_str());
    return false;
#else
    (void)path, (void)contents, (void)mode, (void)error;
    unsupported = true;
    return false;
#endif
}

// A replacement that failed leaves nothing beside the target: its temporary file (when it made
// one) and the swap file of earlier replacements without a sync go, so that a full disk gets its
// space back and no stray file stays in the folder. The target holds the last state that was
// saved; the swap file only ever holds an older one. False, for the caller to return.
bool Discarded(const std::string& path, const std::string& temp)
{
    if (!temp.empty())
        ::unlink(temp.c_str());
    ::unlink((path + kSwapSuffix).c_str());
    return false;
}

// A moved file's new name and the removal of its old one are each in their folder's data: both
// folders are synced, the target's first, so a power cut finds the file under at least one name.
// The move itself has happened whatever the syncs answer, so it reports true.
bool SyncMove(const std::string& from, const std::string& to)
{
    SyncDirectoryOf(to);
    SyncDirectoryOf(from);
    return true;
}

} // namespace

bool MoveFileNoReplace(const std::string& from, const std::string& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return SyncMove(from, to);
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
#endif
    // A hard link fails when the target exists, so no check-then-act race.
    if (::link(from.c_str(), to.c_str()) == 0)
    {
        ::unlink(from.c_str());
        return SyncMove(from, to);
    }
    if (errno == EEXIST || errno == ENOENT)
        return false;
    // File systems without hard links: the best left is a test before the rename.
    struct stat st
    {
    };
    if (::lstat(to.c_str(), &st) == 0 || ::lstat(from.c_str(), &st) != 0)
        return false;
    return ::rename(from.c_str(), to.c_str()) == 0 && SyncMove(from, to);
}

bool RemoveFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool CutBackOpenFile(std::FILE* file, std::uint64_t size)
{
    return ::ftruncate(::fileno(file), static_cast<off_t>(size)) == 0;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& contents, std::string& error,
                           ReplaceDurability durability)
{
    const bool durable = durability == ReplaceDurability::Durable;
    const TargetState target = InspectTarget(path);
    if (!durable && target.regularOrNone)
    {
        bool unsupported = false;
        if (ExchangeWithSwapFile(path, contents, target.mode, error, unsupported))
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
        return Discarded(path, {});
    }
    const bool written =
        ::fchmod(fd, target.mode) == 0 && WriteAll(fd, contents) && (!durable || ::fsync(fd) == 0);
    if (!written)
        error = Reason("cannot write", path);
    // A full disk may show only when the file is closed (network file systems).
    if (::close(fd) != 0 && written)
    {
        error = Reason("cannot write", path);
        return Discarded(path, temp);
    }
    if (!written)
        return Discarded(path, temp);
    if (::rename(temp.c_str(), path.c_str()) != 0)
    {
        error = Reason("cannot replace", path);
        return Discarded(path, temp);
    }
    if (durable)
    {
        // The durable state stands on its own: a swap file left by earlier replacements goes.
        ::unlink((path + kSwapSuffix).c_str());
        SyncDirectoryOf(path);
    }
    return true;
}

} // namespace platform
