#include "platform/SecretFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include "platform/RegularFile.h"

namespace platform
{

namespace
{

// Owner read and write only: the file holds a credential.
constexpr mode_t kSecretFileMode = 0600;
// Owner only: the folder's names tell which lists have signed in.
constexpr mode_t kPrivateDirectoryMode = 0700;
// The group's and everyone else's permission bits.
constexpr mode_t kOthersRights = 077;
// Tries at an unused temporary name before giving up (each clash is a new random name).
constexpr int kTempNameTries = 4;

std::string Reason(const char* step, const std::string& path, int code)
{
    return std::string(step) + " " + path + ": " + std::strerror(code);
}

bool WriteAll(int fd, std::string_view content)
{
    while (!content.empty())
    {
        const ssize_t put = ::write(fd, content.data(), content.size());
        if (put < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// Creates a new file beside the target under a random name. O_EXCL with O_NOFOLLOW never opens
// anything already there, a link included, so whoever else can write into the folder cannot
// steer the secret into a file of theirs.
int CreateTempBeside(const std::string& path, std::string& temp, std::string& error)
{
    for (int attempt = 0; attempt < kTempNameTries; ++attempt)
    {
        if (!RandomNameBeside(path, temp))
        {
            error = "cannot make a temporary name for " + path;
            return -1;
        }
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              kSecretFileMode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
        {
            error = Reason("cannot create", temp, errno);
            return -1;
        }
    }
    error = "cannot create a temporary file beside " + path;
    return -1;
}

// A symbolic link or anything else that is not a regular file in the target's place is left
// alone: renaming over it would hide whatever someone meant by putting it there.
bool TargetReplaceable(const std::string& path, std::string& error)
{
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0)
    {
        if (errno == ENOENT)
            return true;
        error = Reason("cannot inspect", path, errno);
        return false;
    }
    if (S_ISLNK(st.st_mode))
    {
        error = "refused to replace " + path + ": it is a symbolic link, not a regular file";
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        error = "refused to replace " + path + ": it is not a regular file";
        return false;
    }
    return true;
}

} // namespace

bool ReadSecretFile(const std::string& path, std::string& content, bool& missing,
                    std::string& error)
{
    content.clear();
    missing = false;
    // Refuses links, pipes and devices on the open descriptor (a pipe is opened without
    // waiting for a writer, then refused).
    FilePtr file = OpenRegularFile(path, FileAccess::Read, error);
    if (!file)
    {
        struct stat st
        {
        };
        missing = ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
        return false;
    }
    bool tooLarge = false;
    return ReadAtMost(file.get(), path, kMaxSecretFileBytes, content, tooLarge, error);
}

bool WriteSecretFile(const std::string& path, std::string_view content, std::string& error)
{
    if (!TargetReplaceable(path, error))
        return false;
    std::string temp;
    const int fd = CreateTempBeside(path, temp, error);
    if (fd < 0)
        return false;
    // The data is on the disk before the rename makes it the file, so a power cut finds the
    // old secret or the new one, never an empty file.
    const bool written = WriteAll(fd, content) && ::fsync(fd) == 0;
    const int writeCode = errno;
    if (::close(fd) != 0 || !written)
    {
        error = Reason("cannot write", temp, written ? errno : writeCode);
        ::unlink(temp.c_str());
        return false;
    }
    // Checked again just before the rename; a link swapped in after this check is replaced
    // itself (rename never follows the last part of a path), so what it points to is untouched.
    if (!TargetReplaceable(path, error))
    {
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0)
    {
        error = Reason("cannot replace", path, errno);
        ::unlink(temp.c_str());
        return false;
    }
    // The new name is in the folder's data; the rename has happened whatever the sync answers.
    SyncDirectoryOf(path);
    return true;
}

bool MakePrivateDirectory(const std::string& path, std::string& error)
{
    if (::mkdir(path.c_str(), kPrivateDirectoryMode) == 0)
    {
        SyncDirectoryOf(path);
        return true;
    }
    if (errno != EEXIST)
    {
        error = Reason("cannot create", path, errno);
        return false;
    }
    struct stat st
    {
    };
    if (::lstat(path.c_str(), &st) != 0)
    {
        error = Reason("cannot inspect", path, errno);
        return false;
    }
    if (S_ISLNK(st.st_mode))
    {
        error = "refused to use " + path + ": it is a symbolic link, not a folder";
        return false;
    }
    if (!S_ISDIR(st.st_mode))
    {
        error = "refused to use " + path + ": it is not a folder";
        return false;
    }
    return true;
}

bool SealForUser(std::string_view secret, std::string& sealed, std::string& error)
{
    error.clear();
    sealed.assign(secret);
    return true;
}

bool UnsealForUser(std::string_view sealed, std::string& secret, std::string& error)
{
    error.clear();
    secret.assign(sealed);
    return true;
}

bool SealsSecrets()
{
    return false;
}

bool SecureRandomBytes(std::size_t count, std::string& bytes)
{
    bytes.assign(count, '\0');
    if (count == 0)
        return true;
    if (count > static_cast<std::size_t>(INT32_MAX) ||
        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    {
        bytes.clear();
        return false;
    }
    return true;
}

bool IsOpenToOthers(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & kOthersRights) != 0;
}

} // namespace platform
