#include "platform/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{

// Permissions of a new file before the umask, as fopen would give it.
constexpr mode_t kNewFileMode = 0666;
// Tries of the open-or-create loop of Append: another process may create or remove the file
// between the two opens; beyond a few rounds something is playing games with the name.
constexpr int kCreateTries = 4;
// The group's and everyone else's permission bits: any of them set opens a private file to
// users besides its owner (the test ssh makes of a private key).
constexpr mode_t kOthersRights = 077;

std::string Reason(const char* step, const std::string& path, int code)
{
    return std::string(step) + " " + path + ": " + std::strerror(code);
}

// The flags of the existing-file open. O_NOFOLLOW refuses a symbolic link as the last part of
// the path (ELOOP); O_NONBLOCK keeps the open of a named pipe from waiting for a writer, so it
// can be refused like any other file that is not regular.
int OpenFlags(FileAccess access)
{
    const int common = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    switch (access)
    {
    case FileAccess::Read:
        return O_RDONLY | common;
    case FileAccess::ReadThroughLink:
        return O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    case FileAccess::Update:
        return O_RDWR | common;
    case FileAccess::CreateNew:
        // O_EXCL with O_CREAT fails on anything at the name and never follows a link.
        return O_WRONLY | O_CREAT | O_EXCL | common;
    case FileAccess::Append:
        break;
    }
    return O_WRONLY | O_APPEND | common;
}

const char* StreamMode(FileAccess access)
{
    switch (access)
    {
    case FileAccess::Read:
    case FileAccess::ReadThroughLink:
        return "rb";
    case FileAccess::Update:
        return "r+b";
    case FileAccess::CreateNew:
        return "wb";
    case FileAccess::Append:
        break;
    }
    return "ab";
}

// Opens the file, creating it for Append when it is missing. O_EXCL makes the create fail on
// anything already there, a dangling symbolic link included.
int OpenOrCreate(const std::string& path, FileAccess access, bool& created)
{
    created = false;
    const int flags = OpenFlags(access);
    if (access == FileAccess::CreateNew)
    {
        const int fd = ::open(path.c_str(), flags, kNewFileMode);
        created = fd >= 0;
        return fd;
    }
    for (int attempt = 0; attempt < kCreateTries; ++attempt)
    {
        const int fd = ::open(path.c_str(), flags);
        if (fd >= 0 || errno != ENOENT || access != FileAccess::Append)
            return fd;
        const int made = ::open(path.c_str(), flags | O_CREAT | O_EXCL, kNewFileMode);
        if (made >= 0)
        {
            created = true;
            return made;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

FilePtr OpenRegularFile(const std::string& path, FileAccess access, std::string& error)
{
    bool created = false;
    const int fd = OpenOrCreate(path, access, created);
    if (fd < 0)
    {
        // Named by what is there, where that is the reason (a pipe without a reader fails
        // with ENXIO, a link with ELOOP).
        const int code = errno;
        // What a link leads to counts where links are followed.
        const auto look = access == FileAccess::ReadThroughLink ? ::stat : ::lstat;
        struct stat st
        {
        };
        if (look(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            error = "refused to open " + path + ": it is a symbolic link, not a regular file";
        else if (code != ENOENT && look(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            error = "refused to open " + path + ": it is not a regular file";
        else
            error = Reason("cannot open", path, code);
        return nullptr;
    }
    // Checked on the open descriptor, not on the name, so nothing can be swapped in between.
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        error = "refused to open " + path + ": it is not a regular file";
        ::close(fd);
        return nullptr;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    FilePtr file(::fdopen(fd, StreamMode(access)));
    if (!file)
    {
        error = Reason("cannot open", path, errno);
        ::close(fd);
        return nullptr;
    }
    // A log's name must outlive a crash; a new file's writer syncs what it needs itself.
    if (created && access == FileAccess::Append)
        SyncDirectoryOf(path);
    return file;
}

bool OpenFileSize(std::FILE* file, std::uint64_t& size, std::string& why)
{
    struct stat st
    {
    };
    if (::fstat(::fileno(file), &st) != 0)
    {
        why = std::strerror(errno);
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

NamedFile ReadNamedFile(const std::string& path, std::size_t maxBytes)
{
    NamedFile named;
    // 1. By name first, so that a device or a pipe is not even opened (opening some devices
    //    acts on them); the checks on the open file below are the ones nothing can dodge.
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
    {
        named.fault = NamedFileFault::Unreadable;
        named.error = Reason("cannot open", path, errno);
        return named;
    }
    if (!S_ISREG(st.st_mode))
    {
        named.fault = NamedFileFault::NotRegular;
        named.error = "refused to open " + path + ": it is not a regular file";
        return named;
    }
    // 2. The open never waits and refuses what is not a regular file by then.
    FilePtr file = OpenRegularFile(path, FileAccess::ReadThroughLink, named.error);
    if (!file)
    {
        named.fault = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)
                          ? NamedFileFault::NotRegular
                          : NamedFileFault::Unreadable;
        return named;
    }
    if (::fstat(::fileno(file.get()), &st) == 0)
        named.openToOthers = (st.st_mode & kOthersRights) != 0;
    // 3. The size before a byte is read.
    bool tooLarge = false;
    if (!ReadAtMost(file.get(), path, maxBytes, named.content, tooLarge, named.error))
        named.fault = tooLarge ? NamedFileFault::TooLarge : NamedFileFault::Unreadable;
    return named;
}

bool SyncFileData(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return false;
    // The size and the blocks are what a later read needs; the times may lag behind.
    while (::fdatasync(::fileno(file)) != 0)
    {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool SyncDirectoryOf(const std::string& path)
{
    const int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace platform
