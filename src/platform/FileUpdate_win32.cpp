#include "platform/FileUpdate.h"

#include <windows.h>

namespace platform
{

bool MoveFileNoReplace(const std::string& from, const std::string& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path)
{
    return DeleteFileA(path.c_str()) != 0;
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
        error = "cannot create " + temp;
        return false;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
        written == contents.size() && (!durable || FlushFileBuffers(file));
    CloseHandle(file);
    if (!ok || !MoveFileExA(temp.c_str(), path.c_str(),
                            MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0)))
    {
        error = "cannot write " + path;
        DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

} // namespace platform
