#include "transport/CLockStepTransactions.h"

#include "mime/CMailMessage.h"
#include "mime/MessageWalk.h"
#include "transport/CEnvelopeWriter.h"
#include "transport/CSmtpSession.h"

namespace
{

// Reply codes required at each step (RFC 5321 section 4.3.2).
constexpr int kCodeOk = 250;
constexpr int kCodeStartInput = 354;
// RFC 5321 section 3.4: "User not local; will forward" accepts the recipient.
constexpr int kCodeWillForward = 251;

} // namespace

CLockStepTransactions::CLockStepTransactions(CSmtpSession& session)
    : m_session(session),
      m_data([&session](std::string_view text) { return session.SendText(text); })
{
}

bool CLockStepTransactions::Send(CMailMessage& message)
{
    m_session.ClearCancelled();
    const CEnvelopeWriter envelope(m_session.Extensions());
    // An address that is not ASCII is judged before the first command: whether the transaction
    // asks for SMTPUTF8 depends on all of them, and nothing is sent for a member that cannot be
    // reached.
    bool utf8 = false;
    std::string fault = envelope.MessageAddressFault(message, utf8);
    // A message the server would refuse for its size costs no byte (RFC 1870 section 6).
    std::uint64_t size = 0;
    if (fault.empty())
        fault = envelope.SizeFault(message, size);
    if (!fault.empty())
    {
        m_session.SetResponse(fault);
        return false;
    }
    if (!MailFrom(message.m_from.m_strAddress, utf8, size))
        return false;
    for (const CMailAddress* recipient : CEnvelopeWriter::Recipients(message))
        if (recipient == nullptr || !RcptTo(recipient->m_strAddress))
            return false;
    return StartData() && SendMessageText(message) && EndData();
}

bool CLockStepTransactions::WireAddress(const std::string& address, std::string& wire)
{
    const std::string fault = CEnvelopeWriter(m_session.Extensions()).AddressFault(address, wire);
    if (fault.empty())
        return true;
    m_session.SetResponse(fault);
    return false;
}

bool CLockStepTransactions::MailFrom(const std::string& address, bool smtpUtf8, std::uint64_t size)
{
    std::string wire;
    if (!WireAddress(address, wire))
        return false;
    if (!m_session.SendCommand(CEnvelopeWriter::MailCommand(wire, smtpUtf8, size)))
    {
        m_session.NoteSilentAtMail();
        return false;
    }
    m_session.Await(CSmtpSession::kAwaitingMail);
    return m_session.ReadReply(kCodeOk);
}

bool CLockStepTransactions::RcptTo(const std::string& address)
{
    std::string wire;
    if (!WireAddress(address, wire) || !m_session.SendCommand(CEnvelopeWriter::RcptCommand(wire)))
        return false;
    m_session.Await(CSmtpSession::kAwaitingRcpt);
    return m_session.ReadReply(kCodeOk) || m_session.LastCode() == kCodeWillForward;
}

bool CLockStepTransactions::StartData()
{
    m_data.Start();
    m_session.Await(CSmtpSession::kAwaitingData);
    return m_session.SendCommand("DATA\r\n") && m_session.ReadReply(kCodeStartInput);
}

bool CLockStepTransactions::SendData(std::string_view piece)
{
    return m_data.Add(piece);
}

bool CLockStepTransactions::SendMessageText(const CMailMessage& message)
{
    m_data.Start();
    // Header block, empty line, then the single body or the part walk, in pieces.
    if (WalkMessage(message, [this](const std::string& piece) { return m_data.Add(piece); }))
        return true;
    m_data.Discard();
    return false;
}

bool CLockStepTransactions::EndData(std::string_view following)
{
    m_data.Mark(following);
    // Once the mark is on its way the server may take the message (RFC 1047): cutting the wait
    // for its verdict at once would leave a delivered member pending, and a restart would send
    // it a second copy. An abort therefore waits a little for the verdict.
    m_session.UseCancelCheck(m_session.VerdictCancelCheck());
    m_session.Await(CSmtpSession::kAwaitingEnd);
    const bool accepted = m_data.Flush() && m_session.ReadReply(kCodeOk);
    m_session.RestoreCancelCheck();
    return accepted;
}
