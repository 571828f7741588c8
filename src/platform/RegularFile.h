#pragma once

#include <cstddef>
#include <cstdint>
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
    // As Read, but a symbolic link to a regular file is followed: for a file that a setting
    // names (a key linked into place), never for one of the data directory.
    ReadThroughLink,
    // A new file, for writing: refused when anything at all is at the name already (a file, a
    // symbolic link even if it dangles, a folder), so nothing planted there is ever followed.
    CreateNew,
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

// The size of an open file; false with the system's reason in `why`.
bool OpenFileSize(std::FILE* file, std::uint64_t& size, std::string& why);

// Reads the rest of an open file of at most `maxBytes` bytes: its size is judged before the
// first read, so a larger file is never read, and the read stops one byte past the limit in
// case the file grew since. False with the reason in `error` (naming `path`); `tooLarge` tells
// a refusal for the size from a read that failed.
bool ReadAtMost(std::FILE* file, const std::string& path, std::size_t maxBytes,
                std::string& content, bool& tooLarge, std::string& error);

// Why ReadNamedFile gave no contents.
enum class NamedFileFault
{
    None,
    Unreadable, // missing, or the system would not open or read it
    NotRegular, // a folder, a pipe, a device or a socket
    TooLarge,   // larger than the caller's limit
};

// What ReadNamedFile found.
struct NamedFile
{
    std::string content;
    NamedFileFault fault = NamedFileFault::None;
    // Users other than the owner have rights on it (POSIX mode & 077); never set on Windows,
    // whose access lists this does not judge.
    bool openToOthers = false;
    std::string error; // why, when `fault` is set
};

// Reads a small file that a list's setting names for the program to read itself (a DKIM
// private key, a list's own certificate authorities), refusing what could hold start-up for
// ever: anything but a regular file (a pipe waits for a writer, a device such as /dev/zero
// never ends, a folder) and a file larger than `maxBytes`. Both are judged by name before the
// open and again on the open file before a byte is read, and the open itself never waits. A
// symbolic link to a regular file is followed: administrators link keys and certificates into
// place, and the path is theirs to choose, not a name in a folder that others write to.
NamedFile ReadNamedFile(const std::string& path, std::size_t maxBytes);

// The largest file of certificate authorities (TLSCAFILE) read: a private authority is a few KB,
// and even Debian's whole system bundle (about 140 certificates) is near 220 KB.
inline constexpr std::size_t kMaxAuthorityFileBytes = 1024 * 1024;

// Writes the stream's buffer out and waits until the file's data is on the disk, so a power
// cut after the call still finds it. False when either step fails.
bool SyncFileData(std::FILE* file);

// Waits until the entries of the folder holding `path` (names created, renamed or removed) are
// on the disk: on POSIX a new or moved file's name lives in its folder's data, which a sync of
// the file does not cover. Nothing to do on Windows, whose file systems journal names
// themselves (moves there use write-through instead). False when the sync fails.
bool SyncDirectoryOf(const std::string& path);

} // namespace platform
