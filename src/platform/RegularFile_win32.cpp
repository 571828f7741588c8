#include "platform/RegularFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform
{

namespace
{

struct OpenRule
{
    DWORD access;
    DWORD disposition;
    int crtFlags;
    const char* streamMode;
};

OpenRule RuleFor(FileAccess access)
{
    switch (access)
    {
    case FileAccess::Read:
        return {GENERIC_READ, OPEN_EXISTING, _O_RDONLY | _O_BINARY, "rb"};
    case FileAccess::Update:
        return {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, _O_BINARY, "r+b"};
    case FileAccess::Append:
        break;
    }
    return {GENERIC_WRITE, OPEN_ALWAYS, _O_APPEND | _O_BINARY, "ab"};
}

} // namespace

FilePtr OpenRegularFile(const std::string& path, FileAccess access, std::string& error)
{
    const OpenRule rule = RuleFor(access);
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself instead of its
    // target, so it can be recognised and refused below. Others may read and write beside us,
    // as with the run-time library's own opens.
    HANDLE handle = CreateFileA(path.c_str(), rule.access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, rule.disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        error = "cannot open " + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular =
        GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    if (!regular)
    {
        error = "refused to open " + path + ": it is a link or not a regular file";
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), rule.crtFlags);
    if (fd < 0)
    {
        error = "cannot open " + path;
        CloseHandle(handle);
        return nullptr;
    }
    FilePtr file(_fdopen(fd, rule.streamMode));
    if (!file)
    {
        error = "cannot open " + path;
        _close(fd); // closes the handle too
    }
    return file;
}

bool SyncFileData(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return false;
    const intptr_t handle = _get_osfhandle(_fileno(file));
    return handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

bool SyncDirectoryOf(const std::string&)
{
    return true;
}

} // namespace platform
