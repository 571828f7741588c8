#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport
{

// tools/smtp-sink.py (aiosmtpd on Debian's Python) run on a free loopback port for one test:
// started by the constructor, stopped with SIGTERM by the destructor.
//
//     CSmtpSink sink({"--maildir", dir, "--user", "u", "--password", "p"});
//     ASSERT_TRUE(sink.IsRunning());   ... connect to 127.0.0.1:sink.Port() ...
class CSmtpSink
{
public:
    explicit CSmtpSink(const std::vector<std::string>& options);
    ~CSmtpSink();
    CSmtpSink(const CSmtpSink&) = delete;
    CSmtpSink& operator=(const CSmtpSink&) = delete;

    bool IsRunning() const { return m_nPort > 0; }
    int Port() const { return m_nPort; }
    // Stops the server and waits for it; true when it ended cleanly.
    bool Stop();

private:
    pid_t m_pid = -1;
    int m_nPort = 0;
};

// The messages stored in a Maildir's "new" folder, oldest first, as raw bytes.
std::vector<std::string> ReadMaildir(const std::string& dir);

} // namespace testsupport
