#pragma once

#include <string>

namespace platform
{

// A non-blocking pipe that one side pokes and a poll loop on the other side waits on. Notify
// only calls write(2), so it may be used from a signal handler.
class CSelfPipe
{
public:
    CSelfPipe();
    ~CSelfPipe();
    CSelfPipe(const CSelfPipe&) = delete;
    CSelfPipe& operator=(const CSelfPipe&) = delete;

    bool IsOpen() const { return m_nReadFd >= 0; }
    int ReadFd() const { return m_nReadFd; }
    int WriteFd() const { return m_nWriteFd; }

    // Writes one byte; a full pipe already holds a wake-up, so the byte is then dropped.
    void Notify(unsigned char byte = 0) const;
    // Reads and returns everything pending.
    std::string Drain() const;

private:
    int m_nReadFd = -1;
    int m_nWriteFd = -1;
};

} // namespace platform
