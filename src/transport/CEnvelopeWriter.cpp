#include "transport/CEnvelopeWriter.h"

#include <cstdio>

#include "mime/AddressConversion.h"
#include "mime/CMailMessage.h"
#include "transport/EnvelopeAddress.h"
#include "transport/MessageSize.h"
#include "transport/SmtpReply.h"

namespace
{

// Recipient kinds of CMailMessage, sent in this order.
constexpr int kRecipientKinds[] = {CMailMessage::To, CMailMessage::Cc, CMailMessage::Bcc};

constexpr const char* kTextNoRecipient = "The message has no recipient";
// RFC 1870 section 3: the MAIL parameter that declares the message's size.
constexpr const char* kParameterSize = " SIZE=";
// "Message too large for the server: 12345678 bytes, the server takes at most 10240000 (SIZE)"
constexpr const char* kTextTooLargeDetail = "%llu bytes, the server takes at most %llu (SIZE)";
// RFC 6531 section 3.4: the MAIL parameter of a transaction that carries UTF-8 addresses.
constexpr const char* kParameterSmtpUtf8 = " SMTPUTF8";

} // namespace

std::vector<const CMailAddress*> CEnvelopeWriter::Recipients(const CMailMessage& message)
{
    std::vector<const CMailAddress*> recipients;
    for (const int kind : kRecipientKinds)
        for (int i = 0; i < message.GetRecipientCount(kind); ++i)
            recipients.push_back(message.GetRecipient(i, kind));
    return recipients;
}

int CEnvelopeWriter::RecipientCount(const CMailMessage& message)
{
    int count = 0;
    for (const int kind : kRecipientKinds)
        count += message.GetRecipientCount(kind);
    return count;
}

std::string CEnvelopeWriter::AddressFault(const std::string& address, std::string& wire) const
{
    return EnvelopeAddressFault(address, m_server.smtpUtf8, wire);
}

std::string CEnvelopeWriter::MessageAddressFault(const CMailMessage& message, bool& utf8) const
{
    utf8 = false;
    std::vector<const CMailAddress*> addresses = Recipients(message);
    addresses.insert(addresses.begin(), &message.m_from);
    // The header block carries the Reply-To address too (RFC 6531 section 3.4).
    if (!message.m_replyTo.m_strAddress.empty())
        addresses.push_back(&message.m_replyTo);
    for (const CMailAddress* address : addresses)
    {
        // ASCII addresses are judged at their own command, as they always have been.
        if (address == nullptr || IsAsciiText(address->m_strAddress))
            continue;
        std::string wire;
        const std::string fault = AddressFault(address->m_strAddress, wire);
        if (!fault.empty())
            return fault;
        utf8 = utf8 || !IsAsciiText(wire);
    }
    return {};
}

std::string CEnvelopeWriter::MailCommand(const std::string& wire, bool smtpUtf8, std::uint64_t size)
{
    std::string command = "MAIL FROM:<" + wire + ">";
    if (size > 0)
        command += kParameterSize + std::to_string(size);
    if (smtpUtf8)
        command += kParameterSmtpUtf8;
    return command + "\r\n";
}

std::string CEnvelopeWriter::RcptCommand(const std::string& wire)
{
    return "RCPT TO:<" + wire + ">\r\n";
}

std::string CEnvelopeWriter::Commands(const CMailMessage& message, std::uint64_t size,
                                      std::string& group, int& recipients) const
{
    group.clear();
    recipients = 0;
    bool utf8 = false;
    std::string wire;
    std::string fault = MessageAddressFault(message, utf8);
    if (fault.empty())
        fault = AddressFault(message.m_from.m_strAddress, wire);
    if (!fault.empty())
        return fault;
    group = MailCommand(wire, utf8, size);
    for (const CMailAddress* recipient : Recipients(message))
    {
        if (recipient == nullptr)
            return kTextNoRecipient;
        fault = AddressFault(recipient->m_strAddress, wire);
        if (!fault.empty())
            return fault;
        group += RcptCommand(wire);
        ++recipients;
    }
    return recipients == 0 ? kTextNoRecipient : std::string();
}

std::string CEnvelopeWriter::Group(const CMailMessage& message, std::uint64_t size) const
{
    std::string group;
    int recipients = 0;
    return Commands(message, size, group, recipients).empty() ? group + "DATA\r\n" : std::string();
}

bool CEnvelopeWriter::SizeFits(const CMailMessage& message, std::uint64_t& size) const
{
    size = 0;
    if (!m_server.size || !MessageSize(message, size))
        return true;
    return m_server.sizeLimit == 0 || size <= m_server.sizeLimit;
}

std::string CEnvelopeWriter::SizeFault(const CMailMessage& message, std::uint64_t& size) const
{
    if (SizeFits(message, size))
        return {};
    char detail[128];
    std::snprintf(detail, sizeof detail, kTextTooLargeDetail, static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(m_server.sizeLimit));
    return std::string(kSmtpTextTooLarge) + detail;
}
