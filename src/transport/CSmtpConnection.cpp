#include "transport/CSmtpConnection.h"

CSmtpConnection::CSmtpConnection() : m_lockStep(*this), m_group(*this, m_lockStep), m_window(*this)
{
}

CSmtpConnection::~CSmtpConnection()
{
    if (m_bConnected)
        QuitAndWait();
    m_socket.Close();
}

std::string CSmtpConnection::Open(const SmtpSettings& settings)
{
    m_nTransactions = 0;
    m_bLostBetweenTransactions = false;
    m_group.Forget();
    m_window.Reset(settings.window);
    return CSmtpSession::Open(settings);
}

bool CSmtpConnection::Close()
{
    // With an envelope on its way the server may be reading message text: QUIT would join it.
    if (m_group.Ahead())
        Drop();
    m_window.Forget();
    return CSmtpSession::Close();
}

bool CSmtpConnection::QuitAndWait()
{
    if (m_group.Ahead())
        Drop();
    // The replies still owed come before QUIT's.
    m_window.Settle();
    return CSmtpSession::QuitAndWait();
}

void CSmtpConnection::Dropped()
{
    m_group.Forget();
    m_window.Forget();
    m_lockStep.Forget();
}

bool CSmtpConnection::SendMessage(CMailMessage& message)
{
    return CountedTransaction(
        [&]
        {
            if (!m_window.Settle())
                return false;
            return m_bPipelining ? m_group.Send(message, nullptr) : m_lockStep.Send(message);
        });
}

bool CSmtpConnection::SendMessage(CMailMessage& message, const CMailMessage* next)
{
    return CountedTransaction([&] { return m_group.Send(message, next); });
}

bool CSmtpConnection::CountedTransaction(const std::function<bool()>& send)
{
    // Whether the connection carried a transaction before this one: a server that closes an
    // idle connection does so between transactions, never before the first.
    const bool reused = m_nTransactions++ > 0;
    m_bSilentAtMail = false;
    m_bLostBetweenTransactions = false;
    const bool sent = send();
    m_bLostBetweenTransactions = !sent && reused && m_bSilentAtMail && !m_bCancelled;
    return sent;
}
