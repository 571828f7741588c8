#pragma once

// The envelope of a message as the SMTP client writes it (RFC 5321 sections 4.1.1.2 and
// 4.1.1.3): which addresses may go and in which form (an A-label domain, a UTF-8 local part
// only to a server that announced SMTPUTF8, RFC 6531), the parameters of MAIL FROM, and the
// size declared with SIZE (RFC 1870). No I/O: the ways of sending write the commands.

#include <cstdint>
#include <string>
#include <vector>

#include "transport/SmtpExtensions.h"

class CMailAddress;
class CMailMessage;

class CEnvelopeWriter
{
public:
    // Judges for the server whose EHLO reply announced `server`.
    explicit CEnvelopeWriter(const SmtpExtensions& server) : m_server(server) {}

    // The message's recipients in the order their RCPTs go: To, then Cc, then Bcc, each in its
    // stored order (null where the message has none at an index it counts).
    static std::vector<const CMailAddress*> Recipients(const CMailMessage& message);
    static int RecipientCount(const CMailMessage& message);

    // The address's wire form in `wire`, or why it has none (empty when it can go).
    std::string AddressFault(const std::string& address, std::string& wire) const;
    // Why a message's addresses that are not ASCII cannot be sent (empty when they can), and in
    // `utf8` whether one of them needs SMTPUTF8. ASCII addresses are judged at their own
    // command.
    std::string MessageAddressFault(const CMailMessage& message, bool& utf8) const;

    // "MAIL FROM:<wire>" with SIZE (when size is not 0), then SMTPUTF8, and CR LF.
    static std::string MailCommand(const std::string& wire, bool smtpUtf8, std::uint64_t size);
    static std::string RcptCommand(const std::string& wire);
    // MAIL and every RCPT of a message as one command group in `group`, with the count of
    // RCPTs; why an address cannot go (or that there is no recipient), empty when all can.
    std::string Commands(const CMailMessage& message, std::uint64_t size, std::string& group,
                         int& recipients) const;
    // The envelope of a message as one command group ending with DATA, empty when an address
    // is unsafe or there is no recipient.
    std::string Group(const CMailMessage& message, std::uint64_t size) const;

    // With SIZE announced: the message's size in `size`, and whether it is within the server's
    // limit. Without: true, size 0 (no parameter). A message whose file cannot be read is left
    // to fail as it is sent.
    bool SizeFits(const CMailMessage& message, std::uint64_t& size) const;
    // SizeFits, with why not: empty when the message fits.
    std::string SizeFault(const CMailMessage& message, std::uint64_t& size) const;

private:
    SmtpExtensions m_server;
};
