#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport
{

// tools/smtp-sink.py (aiosmtpd on Debian's Python) run on a free loopback port for one test:
// started by the constructor, stopped with SIGTERM by the destructor. Another server script of
// tools/ that prints its port first and stops on SIGTERM (pop3-sink.py) runs the same way.
//
//     CSmtpSink sink({"--maildir", dir, "--user", "u", "--password", "p"});
//     ASSERT_TRUE(sink.IsRunning());   ... connect to 127.0.0.1:sink.Port() ...
class CSmtpSink
{
public:
    explicit CSmtpSink(const std::vector<std::string>& options,
                       const std::string& script = "tools/smtp-sink.py");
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
