#include "platform/CommandLine.h"

#include <climits>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace platform
{

std::string RawCommandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in)
        return {};
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The arguments are separated (and ended) by NUL bytes.
    while (!line.empty() && line.back() == '\0')
        line.pop_back();
    for (char& c : line)
    {
        if (c == '\0')
            c = ' ';
    }
    return line;
}

std::string ProgramFileTitle()
{
    char path[PATH_MAX];
    const ssize_t len = ::readlink("/proc/self/exe", path, sizeof path);
    if (len <= 0 || static_cast<size_t>(len) >= sizeof path)
        return {};
    return FileTitleOf(std::string(path, static_cast<size_t>(len)));
}

} // namespace platform
