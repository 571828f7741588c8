#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Files.h"

// The base64 body of a file part: lines of 76 characters, each followed by CR LF. Shared, so
// that every message of a run can send the same text without a copy of its own.
using FileBody = std::shared_ptr<const std::string>;

// Reads the file in large pieces and encodes it as it goes, straight into a text of its final
// size, so the file is never held in memory beside its text. Null when the file cannot be
// read or is larger than kMaxFileBodyBytes; `stamp` tells which version of the file was read.
FileBody EncodeFileBody(const std::string& path, platform::FileStamp& stamp);

// Files above this size are refused rather than held in memory: 1 GiB, the size the encoder
// has always refused beyond.
inline constexpr std::uint64_t kMaxFileBodyBytes = std::uint64_t{1} << 30;

// The bodies of the files a run's messages carry, each read and encoded once and then sent
// to every member from here. Before each use the file's stamp (size and modification time) is
// compared with the one it had when it was encoded: a file changed since is read and encoded
// again, so every message carries the file as it is at its delivery, and a file that can no
// longer be queried fails the message as a file that cannot be read does. A body handed out
// stays whole while it is sent even when a change replaces it here. Safe to use from several
// threads: a file is encoded by one of them while the others wait for it.
class CFileBodyCache
{
public:
    CFileBodyCache() = default;
    CFileBodyCache(const CFileBodyCache&) = delete;
    CFileBodyCache& operator=(const CFileBodyCache&) = delete;

    // The body of the file at `path` as it is now; null when it cannot be read.
    FileBody Get(const std::string& path);

    // How many times a file has been read and encoded so far.
    std::size_t EncodeCount() const;

private:
    struct Entry
    {
        platform::FileStamp stamp;
        FileBody body;
    };

    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    std::size_t m_nEncodes = 0;
};
