#pragma once

// A member's transaction one command at a time (RFC 5321 section 3.3): MAIL FROM, one RCPT TO
// per recipient, DATA, the message text and the end-of-data mark, each reply read before the
// next command goes. The steps are also the pipelined group's last steps.

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/CSmtpDataWriter.h"

class CMailMessage;
class CSmtpSession;

class CLockStepTransactions
{
public:
    explicit CLockStepTransactions(CSmtpSession& session);

    // One whole transaction. An address that cannot go, or a message the server's SIZE
    // refuses, fails before the first command, with the reason as the last response.
    bool Send(CMailMessage& message);

    // The steps of one transaction, in order. An address goes out in its wire form (an
    // A-label domain, a UTF-8 local part only where the server takes SMTPUTF8); `smtpUtf8`
    // adds the SMTPUTF8 parameter (RFC 6531 section 3.4). `size`, when not 0, is declared
    // with the SIZE parameter (RFC 1870 section 3).
    bool MailFrom(const std::string& address, bool smtpUtf8 = false, std::uint64_t size = 0);
    // 250 and 251 ("will forward", RFC 5321 section 3.4) accept the recipient.
    bool RcptTo(const std::string& address);
    bool StartData();
    // Sends message text; small pieces are held back and sent with the next ones.
    bool SendData(std::string_view piece);
    // The message's text (header block, empty line, the body in pieces); nothing more of a
    // message reaches the server once one of its pieces failed.
    bool SendMessageText(const CMailMessage& message);
    // Sends the end-of-data mark, with `following` (the next envelope) in the same write, and
    // reads the verdict.
    bool EndData(std::string_view following = {});

    // The connection ended: nothing held back goes to the next one.
    void Forget() { m_data.Discard(); }

private:
    // The address's wire form; false, with the reason as the last response, when it has none.
    bool WireAddress(const std::string& address, std::string& wire);

    CSmtpSession& m_session; // non-owning: the session this way sends over
    CSmtpDataWriter m_data;
};
