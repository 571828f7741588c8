#include "support/SmtpSink.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestPaths.h"

namespace testsupport
{

namespace
{

// aiosmtpd starts in well under a second; allow for a loaded machine.
constexpr int kStartTimeoutMs = 15000;

// Reads the first line the child prints (its port); 0 when none arrives in time.
int ReadPort(int fd)
{
    std::string line;
    while (line.find('\n') == std::string::npos)
    {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, kStartTimeoutMs) <= 0)
            return 0;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return 0;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return std::atoi(line.c_str());
}

} // namespace

CSmtpSink::CSmtpSink(const std::vector<std::string>& options, const std::string& script)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return;
    std::vector<std::string> args = {Python(), SourceDir() + "/" + script, "--port", "0"};
    args.insert(args.end(), options.begin(), options.end());
    m_pid = ::fork();
    if (m_pid == 0)
    {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (m_pid > 0)
        m_nPort = ReadPort(pipeFds[0]);
    ::close(pipeFds[0]);
}

CSmtpSink::~CSmtpSink()
{
    Stop();
}

bool CSmtpSink::Stop()
{
    if (m_pid <= 0)
        return false;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    m_pid = -1;
    m_nPort = 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> ReadMaildir(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    if (fs::is_directory(fs::path(dir) / "new"))
        for (const auto& entry : fs::directory_iterator(fs::path(dir) / "new"))
            files.push_back(entry.path());
    // Maildir names start with the delivery time in seconds and a sequence number (Q).
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b)
              {
                  return fs::last_write_time(a) < fs::last_write_time(b) ||
                         (fs::last_write_time(a) == fs::last_write_time(b) && a < b);
              });
    std::vector<std::string> messages;
    for (const fs::path& file : files)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        messages.push_back(text.str());
    }
    return messages;
}

} // namespace testsupport
