#include "transport/CPipelinedGroup.h"

#include <cstdint>
#include <string>
#include <utility>

#include "mime/CMailMessage.h"
#include "transport/CEnvelopeWriter.h"
#include "transport/CSmtpSession.h"

namespace
{

constexpr int kCodeOk = 250;
constexpr int kCodeStartInput = 354;
// RFC 5321 section 3.4: "User not local; will forward" accepts the recipient.
constexpr int kCodeWillForward = 251;

} // namespace

CPipelinedGroup::CPipelinedGroup(CSmtpSession& session, CLockStepTransactions& lockStep)
    : m_session(session), m_lockStep(lockStep)
{
}

bool CPipelinedGroup::Send(CMailMessage& message, const CMailMessage* next)
{
    if (!m_session.Pipelining())
        return m_lockStep.Send(message);
    m_session.ClearCancelled();
    const CEnvelopeWriter envelope(m_session.Extensions());
    // 1. The envelope: on its way since the previous message's mark, or now as one group.
    // A message without recipients, or with an address that may not be sent, takes the
    // lock-step path, whose checks name the fault as they always have.
    int recipients = std::exchange(m_nAheadRecipients, 0);
    if (recipients == 0)
    {
        // A message the server would refuse for its size costs no byte (RFC 1870 section 6).
        std::uint64_t size = 0;
        std::string tooLarge = envelope.SizeFault(message, size);
        if (!tooLarge.empty())
        {
            m_session.SetResponse(std::move(tooLarge));
            return false;
        }
        const std::string group = envelope.Group(message, size);
        recipients = CEnvelopeWriter::RecipientCount(message);
        if (group.empty() || recipients == 0)
            return m_lockStep.Send(message);
        if (!m_session.SendCommand(group))
        {
            m_session.NoteSilentAtMail();
            return false;
        }
    }
    if (!ReadEnvelopeReplies(recipients))
        return false;

    // 2. The message text, as in lock-step.
    if (!m_lockStep.SendMessageText(message))
        return false;

    // 3. The mark, with the next envelope behind it (RFC 2920 section 3.1: the message text
    // may open a group). It counts as on its way from here, so that any end of the
    // connection from now on drops it rather than saying QUIT into its message text.
    // A next message too large for the server has no envelope sent ahead: its own call
    // refuses it without a byte.
    std::string following;
    std::uint64_t nextSize = 0;
    if (next != nullptr && envelope.SizeFits(*next, nextSize))
    {
        following = envelope.Group(*next, nextSize);
        m_nAheadRecipients = following.empty() ? 0 : CEnvelopeWriter::RecipientCount(*next);
        if (m_nAheadRecipients == 0)
            following.clear();
    }
    if (m_lockStep.EndData(following))
        return true;
    // The verdict was not an acceptance, or never came: the next transaction may already be
    // waiting for its text, so the connection ends before another byte.
    if (m_nAheadRecipients > 0)
        Drop();
    return false;
}

bool CPipelinedGroup::ReadEnvelopeReplies(int recipients)
{
    // RFC 2920 section 3.2: the replies come in the order of the commands. Every one is read,
    // so the connection stays in step; the first refusal is what the log shows.
    std::string refusal;
    const int dataReply = recipients + 1;
    for (int i = 0; i <= dataReply; ++i)
    {
        const bool isData = i == dataReply;
        m_session.Await(isData
                            ? CSmtpSession::kAwaitingData
                            : (i == 0 ? CSmtpSession::kAwaitingMail : CSmtpSession::kAwaitingRcpt));
        bool accepted = m_session.ReadReply(isData ? kCodeStartInput : kCodeOk);
        if (!accepted && i > 0 && !isData && m_session.LastCode() == kCodeWillForward)
            accepted = true;
        if (m_session.LastOutcome() != ReadOutcome::Complete || !m_session.IsConnected())
        {
            // The connection ended or an abort cut the wait: nothing more can be read.
            if (!m_session.WasCancelled() && !refusal.empty())
                m_session.SetResponse(refusal);
            if (m_session.IsConnected())
                Drop();
            return false;
        }
        if (!accepted && refusal.empty())
            refusal = m_session.Response();
        // RFC 2920 section 3.1: a server may take DATA although a command before it was
        // refused. No message may be completed for a refused transaction, and no text could
        // end it without one: the connection ends instead.
        if (isData && accepted && !refusal.empty())
            Drop();
    }
    if (refusal.empty())
        return true;
    m_session.SetResponse(std::move(refusal));
    return false;
}

void CPipelinedGroup::Drop()
{
    Forget();
    m_session.Drop();
}
