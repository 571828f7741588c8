#include "platform/CSelfPipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform
{

namespace
{

// pipe2 is missing on macOS, so the flags are set one by one.
void MakeNonBlockingCloseOnExec(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

} // namespace

CSelfPipe::CSelfPipe()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    m_nReadFd = fds[0];
    m_nWriteFd = fds[1];
    MakeNonBlockingCloseOnExec(m_nReadFd);
    MakeNonBlockingCloseOnExec(m_nWriteFd);
}

CSelfPipe::~CSelfPipe()
{
    if (m_nReadFd >= 0)
        ::close(m_nReadFd);
    if (m_nWriteFd >= 0)
        ::close(m_nWriteFd);
}

void CSelfPipe::Notify(unsigned char byte) const
{
    if (m_nWriteFd < 0)
        return;
    ssize_t written;
    do
        written = ::write(m_nWriteFd, &byte, 1);
    while (written < 0 && errno == EINTR);
}

std::string CSelfPipe::Drain() const
{
    std::string bytes;
    char buffer[64];
    for (;;)
    {
        const ssize_t got = ::read(m_nReadFd, buffer, sizeof buffer);
        if (got > 0)
            bytes.append(buffer, static_cast<size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            return bytes;
    }
}

} // namespace platform
