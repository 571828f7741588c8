#include "ui/ProgressViewFactory.h"

#include <unistd.h>

#include "ui/CPlainProgressView.h"
#include "ui/CTerminalProgressView.h"

namespace
{

bool IsForegroundTerminal()
{
    return ::isatty(STDOUT_FILENO) && ::isatty(STDIN_FILENO) &&
           ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

} // namespace

std::unique_ptr<IProgressView> MakeProgressView(bool plain)
{
    if (!plain && IsForegroundTerminal())
        return std::make_unique<CTerminalProgressView>(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
    return std::make_unique<CPlainProgressView>(STDOUT_FILENO, STDERR_FILENO);
}
