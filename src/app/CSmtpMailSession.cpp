#include "app/CSmtpMailSession.h"

#include <utility>

#include "app/MailSettingsFromList.h"
#include "transport/MailSettings.h"
#include "transport/PopBeforeSmtp.h"

void CSmtpMailSession::SetCancelCheck(platform::CancelCheck cancel)
{
    m_cancel = cancel;
    m_smtp.SetCancelCheck(std::move(cancel));
}

bool CSmtpMailSession::SkipsCertificateChecks() const
{
    return ::SkipsCertificateChecks(SmtpSettingsFromList(m_list), PopSettingsFromList(m_list));
}

bool CSmtpMailSession::LoginBeforeOpen(std::string& cause)
{
    return PopBeforeSmtp(PopSettingsFromList(m_list), cause, m_failedStep, m_cancel);
}

bool CSmtpMailSession::Open(std::string& response)
{
    // The list's mail settings, decoded for this connection.
    response = m_smtp.Open(SmtpSettingsFromList(m_list));
    m_failedStep = m_smtp.FailedStep();
    return response.empty();
}
