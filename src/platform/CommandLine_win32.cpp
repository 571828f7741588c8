#include "platform/CommandLine.h"

#include <windows.h>

namespace platform
{

std::string RawCommandLine()
{
    const char* line = GetCommandLineA();
    return line != nullptr ? std::string(line) : std::string();
}

std::string ProgramFileTitle()
{
    // Long paths are cut by GetModuleFileNameA; MAX_PATH is what the ANSI call can give.
    char path[MAX_PATH];
    const DWORD len = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (len == 0 || len >= MAX_PATH)
        return {};
    return FileTitleOf(std::string(path, len));
}

} // namespace platform
