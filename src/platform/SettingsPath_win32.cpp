#include "platform/SettingsPath.h"

#include <windows.h>

namespace platform
{

std::string DefaultSettingsPath()
{
    char dir[MAX_PATH];
    const UINT len = GetWindowsDirectoryA(dir, MAX_PATH);
    // Without the Windows directory the bare name is the best guess (current directory).
    if (len == 0 || len >= MAX_PATH)
        return kSettingsFileName;
    std::string path(dir, len);
    // The directory carries a trailing backslash only when it is a drive's root.
    if (path.back() != '\\')
        path += '\\';
    return path + kSettingsFileName;
}

} // namespace platform
