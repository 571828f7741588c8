#include "platform/FdInput.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace platform
{

bool WaitForInput(const std::vector<int>& fds, std::vector<bool>& ready)
{
    std::vector<pollfd> entries;
    entries.reserve(fds.size());
    for (int fd : fds)
        entries.push_back({fd, POLLIN, 0});
    ready.assign(fds.size(), false);
    if (::poll(entries.data(), entries.size(), -1) < 0)
        return errno == EINTR;
    for (size_t i = 0; i < entries.size(); ++i)
        ready[i] = entries[i].revents != 0;
    return true;
}

bool ReadSome(int fd, std::size_t maxBytes, std::string& bytes)
{
    const size_t before = bytes.size();
    bytes.resize(before + maxBytes);
    const ssize_t got = ::read(fd, bytes.data() + before, maxBytes);
    bytes.resize(before + (got > 0 ? static_cast<size_t>(got) : 0));
    return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
}

} // namespace platform
