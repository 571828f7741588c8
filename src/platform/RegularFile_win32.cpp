#include "platform/RegularFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform
{

namespace
{

// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself instead of its target,
// so it can be recognised and refused.
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT;

struct OpenRule
{
    DWORD access;
    DWORD disposition;
    DWORD linkFlags;
    int crtFlags;
    const char* streamMode;
};

OpenRule RuleFor(FileAccess access)
{
    switch (access)
    {
    case FileAccess::Read:
        return {GENERIC_READ, OPEN_EXISTING, kNoFollow, _O_RDONLY | _O_BINARY, "rb"};
    case FileAccess::ReadThroughLink:
        return {GENERIC_READ, OPEN_EXISTING, 0, _O_RDONLY | _O_BINARY, "rb"};
    case FileAccess::Update:
        return {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, kNoFollow, _O_BINARY, "r+b"};
    case FileAccess::CreateNew:
        // CREATE_NEW fails on anything at the name, a link included, and follows nothing.
        return {GENERIC_WRITE, CREATE_NEW, kNoFollow, _O_BINARY, "wb"};
    case FileAccess::Append:
        break;
    }
    return {GENERIC_WRITE, OPEN_ALWAYS, kNoFollow, _O_APPEND | _O_BINARY, "ab"};
}

} // namespace

FilePtr OpenRegularFile(const std::string& path, FileAccess access, std::string& error)
{
    const OpenRule rule = RuleFor(access);
    // A link opened itself is refused below. Others may read and write beside us, as with the
    // run-time library's own opens.
    HANDLE handle =
        CreateFileA(path.c_str(), rule.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    rule.disposition, FILE_ATTRIBUTE_NORMAL | rule.linkFlags, nullptr);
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

bool OpenFileSize(std::FILE* file, std::uint64_t& size, std::string& why)
{
    const long long length = _filelengthi64(_fileno(file));
    if (length < 0)
    {
        why = "its length is unknown";
        return false;
    }
    size = static_cast<std::uint64_t>(length);
    return true;
}

NamedFile ReadNamedFile(const std::string& path, std::size_t maxBytes)
{
    NamedFile named;
    // 1. By name first: a folder is refused before any open.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        named.fault = NamedFileFault::Unreadable;
        named.error = "cannot open " + path + " (error " + std::to_string(GetLastError()) + ")";
        return named;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        named.fault = NamedFileFault::NotRegular;
        named.error = "refused to open " + path + ": it is not a regular file";
        return named;
    }
    // 2. The open handle must be a disk file (not a pipe or a device such as NUL or CON).
    FilePtr file = OpenRegularFile(path, FileAccess::ReadThroughLink, named.error);
    if (!file)
    {
        named.fault = NamedFileFault::Unreadable;
        return named;
    }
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
    const intptr_t handle = _get_osfhandle(_fileno(file));
    return handle != -1 && FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

bool SyncDirectoryOf(const std::string&)
{
    return true;
}

} // namespace platform
