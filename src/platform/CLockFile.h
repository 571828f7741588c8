#pragma once

#include <memory>
#include <string>

namespace platform
{

// A file whose exclusive lock marks work under way, such as a job being sent: the lock is
// held for the object's life and dropped by the system when the process ends in any way, so a
// kill never leaves a stale lock. The file holds the process id of its holder and is removed
// when the lock is given up.
class CLockFile
{
public:
    CLockFile();
    ~CLockFile();
    CLockFile(const CLockFile&) = delete;
    CLockFile& operator=(const CLockFile&) = delete;

    enum class Result
    {
        Locked, // this object holds the lock
        Busy,   // another process holds it; `holder` names its process id where known
        Failed, // the file cannot be made or locked (`error`)
    };
    // Takes the lock without waiting. A symbolic link, a file with other names (a hard link)
    // or anything else that is not a regular file of its own in the file's place is refused,
    // and left as it was.
    Result TryLock(const std::string& path, std::string& holder, std::string& error);

    enum class Look
    {
        Free,   // nobody holds the lock
        Held,   // a process holds it; `holder` names its process id where known
        Failed, // the file cannot be looked at (`error`)
    };
    // Whether a process holds the lock at `path`, this one included, without making the file
    // or holding the lock beyond the look. A holder that tries to take the lock in the instant
    // of the look finds it busy, as it would while another holder had it.
    static Look Peek(const std::string& path, std::string& holder, std::string& error);

private:
    struct State;
    std::unique_ptr<State> m_pState;
};

} // namespace platform
