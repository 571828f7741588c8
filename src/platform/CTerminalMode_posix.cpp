#include "platform/CTerminalMode.h"

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <termios.h>
#include <unistd.h>

namespace platform
{

namespace
{

// Signals that end the process with the terminal left as it is unless we restore it.
// SIGINT, SIGTERM and SIGHUP are not among them: the views catch those and end normally.
constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGQUIT};
constexpr int kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// What the restoring paths (destructor, exit handler, fatal-signal handler) need, and nothing
// else: the saved settings, the terminal, and the handlers to hand fatal signals on to.
struct termios g_saved;
int g_nFd = -1;
volatile sig_atomic_t g_bRaw = 0;
struct sigaction g_previous[kFatalSignalCount];

// tcsetattr is async-signal-safe, so this serves the signal handler as well.
void RestoreTerminal()
{
    if (g_bRaw)
    {
        ::tcsetattr(g_nFd, TCSANOW, &g_saved);
        g_bRaw = 0;
    }
}

void RestoreFatalHandlers()
{
    for (int i = 0; i < kFatalSignalCount; ++i)
        ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
}

extern "C" void RestoreAtExit()
{
    RestoreTerminal();
}

extern "C" void OnFatalSignal(int signal)
{
    RestoreTerminal();
    RestoreFatalHandlers();
    // Blocked until this handler returns; then the previous handler (or the default action)
    // takes it, as if we had never been there.
    ::raise(signal);
}

void InstallFatalHandlers()
{
    struct sigaction action = {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kFatalSignalCount; ++i)
        ::sigaction(kFatalSignals[i], &action, &g_previous[i]);
}

} // namespace

CTerminalMode::CTerminalMode(int fd)
{
    static std::once_flag exitHandler;
    if (g_bRaw || !::isatty(fd) || ::tcgetattr(fd, &g_saved) != 0)
        return;

    struct termios raw = g_saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    std::call_once(exitHandler, [] { std::atexit(RestoreAtExit); });
    g_nFd = fd;
    InstallFatalHandlers();
    // Keys typed before the switch stay queued and are read afterwards.
    if (::tcsetattr(fd, TCSANOW, &raw) != 0)
    {
        RestoreFatalHandlers();
        return;
    }
    g_bRaw = 1;
    m_bActive = true;
}

CTerminalMode::~CTerminalMode()
{
    if (!m_bActive)
        return;
    RestoreTerminal();
    RestoreFatalHandlers();
}

} // namespace platform
