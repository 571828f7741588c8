#include "platform/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform
{

bool IsTerminal(int fd)
{
    return ::isatty(fd) != 0;
}

std::size_t TerminalColumns(int fd)
{
    winsize size = {};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool IsForegroundTerminal()
{
    return ::isatty(STDOUT_FILENO) && ::isatty(STDIN_FILENO) &&
           ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

} // namespace platform
