#pragma once

// POSIX only: symbolic links and permission bits as a co-user of the data directory uses them.
#ifndef _WIN32

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"

namespace testsupport
{

// A file of the user's outside the data directory, and the symbolic links a co-user with write
// access to a data folder plants under the names the program writes. Whatever the program does
// through such a name, the file must keep its contents and its permissions. Checks never rely
// on permission errors: the tests also run as root, which ignores them.
class LinkTrap
{
public:
    static constexpr const char* kContents = "precious\n";
    static constexpr mode_t kMode = 0640;

    explicit LinkTrap(const std::string& dir) : m_strVictim(dir + "victim.txt")
    {
        const int fd = ::open(m_strVictim.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0)
        {
            const std::string text = kContents;
            (void)!::write(fd, text.data(), text.size());
            ::close(fd);
        }
        ::chmod(m_strVictim.c_str(), kMode);
    }

    const std::string& Victim() const { return m_strVictim; }

    // Replaces whatever is at `path` by a symbolic link to the victim; false when it fails.
    bool PlantAt(const std::string& path) const
    {
        ::unlink(path.c_str());
        return ::symlink(m_strVictim.c_str(), path.c_str()) == 0;
    }

    // True while the victim has its first contents and permissions.
    bool Untouched() const
    {
        std::string text;
        struct stat st
        {
        };
        return platform::ReadWholeFile(m_strVictim, text) && text == kContents &&
               ::stat(m_strVictim.c_str(), &st) == 0 && (st.st_mode & 07777) == kMode;
    }

    // True when `path` is still a symbolic link (nothing replaced it).
    static bool IsLink(const std::string& path)
    {
        struct stat st
        {
        };
        return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }

private:
    std::string m_strVictim;
};

} // namespace testsupport

#endif
