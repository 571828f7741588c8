#include "platform/Directory.h"

#include <windows.h>

namespace platform
{

bool ChangeDirectory(const std::string& path)
{
    return SetCurrentDirectoryA(path.c_str()) != 0;
}

std::string CurrentDirectory()
{
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    if (needed == 0)
        return std::string();
    std::string buffer(needed, '\0');
    const DWORD len = GetCurrentDirectoryA(needed, buffer.data());
    buffer.resize(len < needed ? len : 0);
    // A drive root keeps its separator ("C:\"); drop it so callers can append one.
    if (!buffer.empty() && buffer.back() == '\\')
        buffer.pop_back();
    return buffer;
}

bool ListDirectory(const std::string& path, std::vector<std::string>& names)
{
    names.clear();
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do
    {
        const std::string name = data.cFileName;
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return true;
}

bool MakeDirectory(const std::string& path)
{
    if (CreateDirectoryA(path.c_str(), nullptr) != 0)
        return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

} // namespace platform
