#include "app/CSmtpMailSession.h"

#include <utility>

#include "transport/PopBeforeSmtp.h"
#include "transport/TlsSettings.h"

void CSmtpMailSession::SetCancelCheck(platform::CancelCheck cancel)
{
    m_cancel = cancel;
    m_smtp.SetCancelCheck(std::move(cancel));
}

bool CSmtpMailSession::SkipsCertificateChecks() const
{
    return ListSkipsCertificateChecks(m_list);
}

bool CSmtpMailSession::LoginBeforeOpen(std::string& cause)
{
    return PopBeforeSmtp(m_list, cause, m_cancel);
}

bool CSmtpMailSession::Open(std::string& response)
{
    response = m_smtp.Open(m_list);
    return response.empty();
}
