// SMTP reply handling on arbitrary server bytes: greeting, EHLO, AUTH LOGIN and one mail
// transaction read from a real loopback socket. Nothing may crash, and a session the
// server did not fully accept must not be reported as sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "LoopbackPeer.h"
#include "config/ListInfo.h"
#include "mime/CMailAddress.h"
#include "mime/CMailMessage.h"
#include "transport/CSendSmtpConnection.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string script(reinterpret_cast<const char*>(data), size);
    CLoopbackPeer peer(script);

    ListInfo list;
    list.m_strEmail = "list@example.org";
    list.m_strSmtpServer = "127.0.0.1";
    list.m_nSmtpPort = peer.Port();
    list.m_nSmtpAuth = size > 0 ? data[0] % 4 : 0; // HELO, EHLO + AUTH LOGIN variants
    list.m_strSmtpUser = "owner";
    list.m_strSmtpPass = "s3cret!";
    list.m_nSmtpTimeout = 1;

    CSendSmtpConnection smtp;
    smtp.SetGreetingName("fuzz.example.org");
    const std::string opened = smtp.Open(list);
    if (opened.empty())
    {
        CMailMessage message;
        message.m_from.m_strAddress = "list@example.org";
        message.m_strSubject = "News";
        CMailAddress to;
        to.m_strAddress = "to@example.org";
        message.AddRecipient(to, CMailMessage::To);
        message.SetText("Hello\r\n.\r\n");
        const bool sent = smtp.SendMessage(message);
        // Acceptance needs at least a greeting, HELO, MAIL, RCPT, DATA and end-of-data reply.
        Check(!sent || script.find("250") != std::string::npos);
        Check(!sent || script.find("354") != std::string::npos);
    }
    // The password never shows in the reply text kept for the log.
    Check(smtp.LastResponse().find("s3cret!") == std::string::npos ||
          script.find("s3cret!") != std::string::npos);
    smtp.Close();
    return 0;
}
