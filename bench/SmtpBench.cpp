// Sends many small messages over one SMTP connection and prints messages per second.
// Usage: send_bench_smtp PORT COUNT BODYBYTES

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/MailSettingsFromList.h"
#include "config/ListInfo.h"
#include "transport/CSendSmtpConnection.h"

namespace
{

// Drives one transaction the way SendMessage does, with a pre-rendered header and body.
class CBenchConnection : public CSendSmtpConnection
{
public:
    bool SendOne(const std::string& header, const std::string& body)
    {
        CLockStepTransactions& steps = LockStep();
        return steps.MailFrom("bench@example.org") && steps.RcptTo("sink@example.org") &&
               steps.StartData() && steps.SendData(header) && steps.SendData("\r\n") &&
               steps.SendData(body) && steps.EndData();
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: %s PORT COUNT BODYBYTES\n", argv[0]);
        return 2;
    }
    ListInfo list;
    list.m_strSmtpServer = "127.0.0.1";
    list.m_nSmtpPort = std::atoi(argv[1]);
    list.m_nSmtpAuth = 0;
    const int count = std::atoi(argv[2]);
    const std::string header = "From: bench@example.org\r\nTo: sink@example.org\r\n"
                               "Subject: benchmark\r\nMIME-Version: 1.0\r\n";
    std::string body;
    while (body.size() < static_cast<std::size_t>(std::atoi(argv[3])))
        body += "The quick brown fox jumps over the lazy dog.\r\n";

    CBenchConnection smtp;
    const auto start = std::chrono::steady_clock::now();
    const std::string opened = smtp.Open(SmtpSettingsFromList(list));
    if (!opened.empty())
    {
        std::fprintf(stderr, "open failed: %s\n", opened.c_str());
        return 1;
    }
    for (int i = 0; i < count; ++i)
    {
        if (!smtp.SendOne(header, body))
        {
            std::fprintf(stderr, "message %d failed: %s\n", i, smtp.LastResponse().c_str());
            return 1;
        }
    }
    smtp.QuitAndWait();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d %.3f %.0f\n", count, seconds, count / seconds);
    return 0;
}
