#include "platform/Directory.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

bool ChangeDirectory(const std::string& path)
{
    // An empty path is not the current directory: chdir("") fails, as it does on Windows.
    return ::chdir(path.c_str()) == 0;
}

std::string CurrentDirectory()
{
    std::string buffer(256, '\0');
    for (;;)
    {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr)
        {
            buffer.resize(std::strlen(buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

bool ListDirectory(const std::string& path, std::vector<std::string>& names)
{
    names.clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return false;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return true;
}

bool MakeDirectory(const std::string& path)
{
    constexpr mode_t kUsualMode = 0777; // narrowed by the process's umask
    if (::mkdir(path.c_str(), kUsualMode) == 0)
        return true;
    struct stat info
    {
    };
    return errno == EEXIST && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace platform
