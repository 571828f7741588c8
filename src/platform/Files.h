#pragma once

#include <cstdint>
#include <string>

namespace platform
{

// What a file-status query tells about one path.
struct FileStatus
{
    std::string fullPath; // the path made absolute
    std::uint64_t size = 0;
    bool isDirectory = false;
};

// Looks the path up; false when it does not exist or is not a valid path.
bool GetFileStatus(const std::string& path, FileStatus& status);

// True when the path names an existing file that this process can read.
bool FileExists(const std::string& path);

// Reads the whole file in binary mode. Other readers may have it open at the same time,
// writers may not. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& contents);

} // namespace platform
