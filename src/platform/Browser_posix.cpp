#include "platform/Browser.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/Socket.h"
#include "platform/UrlEncoding.h"

extern char** environ;

namespace platform
{

namespace
{

using Clock = std::chrono::steady_clock;

// The desktop's own opener (freedesktop.org xdg-utils), found on PATH.
constexpr const char* kOpener = "xdg-open";
// How long the opener is given to say whether it found a browser: it hands the address to the
// desktop and ends within a second or so; one that runs the browser itself is left running.
constexpr unsigned kOpenerVerdictMs = 2000;
// The signals whose handling the opener gets back to their defaults (this program ignores
// SIGPIPE and may catch the others).
constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD};

bool HasDisplay()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

struct SpawnSetup
{
    posix_spawn_file_actions_t files{};
    posix_spawnattr_t attributes{};
    bool ready = false;

    SpawnSetup()
    {
        const bool filesReady = posix_spawn_file_actions_init(&files) == 0;
        const bool attributesReady = filesReady && posix_spawnattr_init(&attributes) == 0;
        if (filesReady && !attributesReady)
            posix_spawn_file_actions_destroy(&files);
        ready = attributesReady;
    }
    ~SpawnSetup()
    {
        if (ready)
        {
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&files);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The opener's own messages would land in the progress view: all three streams go to
    // /dev/null.
    bool Prepare()
    {
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (const int signal : kDefaultSignals)
            sigaddset(&defaults, signal);
        return ready &&
               posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
                   0 &&
               posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) ==
                   0 &&
               posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0) ==
                   0 &&
               posix_spawnattr_setflags(&attributes,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
               posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes, &defaults) == 0;
    }
};

// Waits up to the verdict time for the opener to end: its exit status when it did, true when it
// is still running (it runs the browser itself); it is then reaped on a thread of its own.
bool OpenerVerdict(pid_t pid)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kOpenerVerdictMs);
    for (;;)
    {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0 && errno != EINTR)
            return false;
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kCancelSliceMs));
    }
    std::thread(
        [pid]
        {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        })
        .detach();
    return true;
}

} // namespace

bool OpenInBrowser(const std::string& url)
{
    // Only a web address: the opener would open a file or start a program for anything else.
    if (!(HasScheme(url, "https") || HasScheme(url, "http")) || !HasDisplay())
        return false;
    SpawnSetup setup;
    if (!setup.Prepare())
        return false;
    std::string opener = kOpener;
    std::string address = url;
    char* argv[] = {opener.data(), address.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, kOpener, &setup.files, &setup.attributes, argv, environ) != 0)
        return false;
    return OpenerVerdict(pid);
}

} // namespace platform
