#include "transport/CTransactionWindow.h"

#include <optional>
#include <utility>

#include "transport/SmtpReply.h"

namespace
{

// RFC 5321 section 4.2: 250 accepts MAIL, RCPT and each chunk; 251 ("will forward") accepts a
// recipient too.
constexpr int kCodeOk = 250;
constexpr int kCodeWillForward = 251;
// "503 Bad sequence of commands": what a MAIL draws while another transaction is open.
constexpr int kCodeBadSequence = 503;
// RFC 5321 section 4.2.4: a command the server does not know, or does not implement.
constexpr int kCodeUnknownCommand = 500;
constexpr int kCodeNotImplemented = 502;
// RFC 3463 section 3.2: the subject of the enhanced codes of addressing (sender, recipient).
constexpr int kSubjectAddressing = 1;

} // namespace

void CTransactionWindow::AddTransaction(int recipients, int chunks, bool abandoned,
                                        std::string cause)
{
    m_owed.push_back({Step::Mail, abandoned, std::move(cause)});
    for (int i = 0; i < recipients; ++i)
        m_owed.push_back({Step::Rcpt, false, {}});
    for (int i = 1; i < chunks; ++i)
        m_owed.push_back({Step::Chunk, false, {}});
    m_owed.push_back({Step::LastChunk, false, {}});
    ++m_nTransactions;
}

void CTransactionWindow::AddReset()
{
    m_owed.push_back({Step::Reset, false, {}});
    ++m_nResetsOwed;
}

const char* CTransactionWindow::Awaiting() const
{
    if (m_owed.empty())
        return nullptr;
    switch (m_owed.front().step)
    {
    case Step::Mail:
        return "MAIL FROM";
    case Step::Rcpt:
        return "RCPT TO";
    case Step::Reset:
        return "RSET";
    default:
        return "BDAT";
    }
}

bool CTransactionWindow::Fits(int code, const std::string& reply) const
{
    if (m_owed.empty())
        return false;
    if (!m_bEnhancedCodes || code / 100 != 2)
        return true;
    const std::optional<EnhancedStatus> status = ReplyEnhancedStatus(reply);
    if (!status)
        return true;
    switch (m_owed.front().step)
    {
    case Step::Mail:
    case Step::Rcpt:
        return status->subject == kSubjectAddressing;
    case Step::Chunk:
    case Step::LastChunk:
        return status->subject != kSubjectAddressing;
    case Step::Reset:
        break;
    }
    return true;
}

bool CTransactionWindow::RefusesChunking(int code) const
{
    return !m_owed.empty() &&
           (m_owed.front().step == Step::Chunk || m_owed.front().step == Step::LastChunk) &&
           (code == kCodeUnknownCommand || code == kCodeNotImplemented);
}

bool CTransactionWindow::Take(int code, const std::string& reply, Verdict& verdict,
                              std::string& cause)
{
    if (!Fits(code, reply))
        return false;
    const Owed owed = std::move(m_owed.front());
    m_owed.pop_front();
    const bool accepted = code == kCodeOk || (owed.step == Step::Rcpt && code == kCodeWillForward);
    switch (owed.step)
    {
    case Step::Reset:
        --m_nResetsOwed;
        return false;
    case Step::Mail:
        m_bAbandoned = owed.abandoned;
        m_strAbandonCause = owed.cause;
        m_bMailOutOfSequence = !accepted && code == kCodeBadSequence && m_nResetsOwed > 0;
        m_bRecipientRefused = false;
        m_bLastChunkAccepted = false;
        m_strFirstRefusal.clear();
        if (!accepted && !m_bMailOutOfSequence)
            m_strFirstRefusal = reply;
        return false;
    case Step::Rcpt:
        m_bRecipientRefused = m_bRecipientRefused || !accepted;
        break;
    case Step::Chunk:
        break;
    case Step::LastChunk:
        m_bLastChunkAccepted = accepted;
        break;
    }
    if (!accepted && m_strFirstRefusal.empty())
        m_strFirstRefusal = reply;
    if (owed.step != Step::LastChunk)
        return false;
    --m_nTransactions;
    verdict = Decide(cause);
    return true;
}

CTransactionWindow::Verdict CTransactionWindow::Decide(std::string& cause)
{
    cause.clear();
    if (m_bAbandoned)
    {
        cause = m_strAbandonCause;
        return Verdict::Refused;
    }
    // A MAIL refused for an open transaction's sake is no refusal of this one, and no
    // acceptance either: whatever followed it went into that transaction.
    if (m_bMailOutOfSequence)
        return Verdict::Again;
    if (m_strFirstRefusal.empty())
        return Verdict::Accepted;
    cause = m_strFirstRefusal;
    return Verdict::Refused;
}

void CTransactionWindow::Clear()
{
    m_owed.clear();
    m_nTransactions = 0;
    m_nResetsOwed = 0;
}
