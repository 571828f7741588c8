#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace platform
{

// How OpenRegularFile opens a file.
enum class FileAccess
{
    Read,   // an existing file, for reading
    Update, // an existing file, for reading and writing in place; nothing is truncated
    Append, // for appending at its end; created with the usual permissions when missing
};

struct CloseFile
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, CloseFile>;

// Opens a file of the data directory as a binary stream. A symbolic link in place of the file
// (on Windows a reparse point) is refused, as is anything else that is not a regular file (a
// folder, a pipe, a device): whoever else can write into the folder must not be able to
// redirect the program's writes to a file of their choice. The file's permissions are left as
// they are. A file that Append creates has its name on the disk before the call returns (POSIX;
// see SyncDirectoryOf). Null with the reason in `error`.
FilePtr OpenRegularFile(const std::string& path, FileAccess access, std::string& error);

// Writes the stream's buffer out and waits until the file's data is on the disk, so a power
// cut after the call still finds it. False when either step fails.
bool SyncFileData(std::FILE* file);

// Waits until the entries of the folder holding `path` (names created, renamed or removed) are
// on the disk: on POSIX a new or moved file's name lives in its folder's data, which a sync of
// the file does not cover. Nothing to do on Windows, whose file systems journal names
// themselves (moves there use write-through instead). False when the sync fails.
bool SyncDirectoryOf(const std::string& path);

} // namespace platform
