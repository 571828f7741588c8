#include "platform/FileUpdate.h"

#include <io.h>
#include <windows.h>

namespace platform
{

namespace
{

// "<step> <path>: <the system's reason>" for the error code of the step that failed.
std::string Reason(const char* step, const std::string& path, DWORD code)
{
    char text[512] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    std::string reason(text, length);
    // The system's texts end with a full stop and a line end.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    if (reason.empty())
        reason = "Windows error " + std::to_string(code);
    return std::string(step) + " " + path + ": " + reason;
}

} // namespace

bool MoveFileNoReplace(const std::string& from, const std::string& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path)
{
    return DeleteFileA(path.c_str()) != 0;
}

bool CutBackOpenFile(std::FILE* file, std::uint64_t size)
{
    return _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& contents, std::string& error,
                           ReplaceDurability durability)
{
    const bool durable = durability == ReplaceDurability::Durable;
    const std::string temp = path + ".tmp";
    // A temporary file left by a crash goes first; deleting a link removes the link itself.
    // CREATE_NEW then makes a file of its own and never opens anything already under the
    // name, so a link put there by someone else cannot redirect the write.
    DeleteFileA(temp.c_str());
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        error = Reason("cannot create", temp, GetLastError());
        return false;
    }
    // Every way out after this point removes the temporary file: a full disk gets its space
    // back and no stray file stays beside the target, which keeps the last state saved.
    DWORD code = ERROR_SUCCESS;
    DWORD written = 0;
    if (!WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr))
        code = GetLastError();
    else if (written != contents.size())
        code = ERROR_DISK_FULL; // a short write without an error is a full disk
    else if (durable && !FlushFileBuffers(file))
        code = GetLastError();
    if (!CloseHandle(file) && code == ERROR_SUCCESS)
        code = GetLastError();
    if (code != ERROR_SUCCESS)
    {
        error = Reason("cannot write", path, code);
        DeleteFileA(temp.c_str());
        return false;
    }
    if (!MoveFileExA(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0)))
    {
        error = Reason("cannot replace", path, GetLastError());
        DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

} // namespace platform
