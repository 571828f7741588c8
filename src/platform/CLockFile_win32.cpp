#include "platform/CLockFile.h"

#include <windows.h>

namespace platform
{

namespace
{

// Room for the decimal process id a holder writes.
constexpr DWORD kPidBytes = 32;

// The process id the holder wrote into the file, without its line end; empty when it cannot
// be read.
std::string ReadHolder(const std::string& path)
{
    std::string holder;
    const HANDLE reader = ::CreateFileA(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reader == INVALID_HANDLE_VALUE)
        return holder;
    char text[kPidBytes] = {};
    DWORD got = 0;
    if (::ReadFile(reader, text, kPidBytes - 1, &got, nullptr))
        holder.assign(text, got);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r'))
        holder.pop_back();
    ::CloseHandle(reader);
    return holder;
}

} // namespace

struct CLockFile::State
{
    HANDLE handle = INVALID_HANDLE_VALUE;
};

CLockFile::CLockFile() : m_pState(std::make_unique<State>()) {}

CLockFile::~CLockFile()
{
    if (m_pState->handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(m_pState->handle); // deletes the file: FILE_FLAG_DELETE_ON_CLOSE
}

CLockFile::Result CLockFile::TryLock(const std::string& path, std::string& holder,
                                     std::string& error)
{
    // An exclusive open is the lock: nobody else may open the file while it is held, and the
    // system closes (and so deletes) it when the process ends in any way. Others may read it,
    // so that a second run can name the holder.
    const HANDLE handle = ::CreateFileA(
        path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        const DWORD code = ::GetLastError();
        if (code == ERROR_SHARING_VIOLATION)
        {
            holder = ReadHolder(path);
            return Result::Busy;
        }
        error = "cannot open " + path + " (error " + std::to_string(code) + ")";
        return Result::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    {
        ::CloseHandle(handle);
        error = "refused to use " + path + ": it is not a regular file";
        return Result::Failed;
    }
    const std::string pid = std::to_string(::GetCurrentProcessId()) + "\r\n";
    DWORD written = 0;
    ::WriteFile(handle, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    m_pState->handle = handle;
    return Result::Locked;
}

CLockFile::Look CLockFile::Peek(const std::string& path, std::string& holder, std::string& error)
{
    holder.clear();
    // The holder has the file open for writing and lets others read it only: an open that does
    // not let others write fails while it is held. A file nobody holds is gone (deleted on its
    // holder's close); one that is there all the same is left as it is.
    const HANDLE probe =
        ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe != INVALID_HANDLE_VALUE)
    {
        ::CloseHandle(probe);
        return Look::Free;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return Look::Free;
    if (code == ERROR_SHARING_VIOLATION)
    {
        holder = ReadHolder(path);
        return Look::Held;
    }
    error = "cannot open " + path + " (error " + std::to_string(code) + ")";
    return Look::Failed;
}

} // namespace platform
