#include "platform/SettingsLocation.h"

#include <windows.h>

namespace platform
{

std::string SuiteSettingsPath(const std::string& explicitPath)
{
    if (!explicitPath.empty())
        return explicitPath;
    char dir[MAX_PATH];
    const UINT len = GetWindowsDirectoryA(dir, MAX_PATH);
    if (len == 0 || len >= MAX_PATH)
        return "Parlendo.ini";
    std::string path(dir, len);
    if (path.back() != '\\')
        path += '\\';
    return path + "Parlendo.ini";
}

} // namespace platform
