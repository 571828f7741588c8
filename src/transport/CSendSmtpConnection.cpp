#include "transport/CSendSmtpConnection.h"

bool CSendSmtpConnection::ReadReply(int expectedCode)
{
    if (CSmtpConnection::ReadReply(expectedCode))
        return true;
    if (m_lastOutcome == ReadOutcome::TimedOut)
    {
        m_bConnected = false;
        m_strLastResponse = kTextTimedOut;
    }
    else if (m_lastOutcome == ReadOutcome::TooLong)
        m_bConnected = false;
    return false;
}
