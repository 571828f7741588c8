#include "platform/FdOutput.h"

#include <cerrno>
#include <unistd.h>

namespace platform
{

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written > 0)
            done += static_cast<size_t>(written);
        else if (written < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

} // namespace platform
