#include "transport/PopBeforeSmtp.h"

#include <algorithm>
#include <limits>

#include "transport/CPop3Connection.h"
#include "transport/TlsSettings.h"

bool PopBeforeSmtp(const ListInfo& list, std::string& cause, const platform::CancelCheck& cancel)
{
    cause.clear();
    if (list.m_nSmtpAuth != kAuthPopBeforeSmtp)
        return true;
    constexpr int kMaxSeconds = static_cast<int>(std::numeric_limits<unsigned>::max() / 1000);
    CPop3Connection pop;
    const unsigned timeoutMs =
        static_cast<unsigned>(std::clamp(list.m_nPopTimeout, 0, kMaxSeconds)) * 1000u;
    pop.SetTimeout(timeoutMs);
    pop.SetCancelCheck(cancel);
    pop.SetTls(TlsModeFromSetting(list.m_nPopTls), PopTlsOptions(list, timeoutMs));
    const bool result =
        pop.Login(list.m_strPopServer, list.m_strSmtpUser, list.m_strSmtpPass, list.m_nPopPort);
    if (!result)
        cause = pop.LastResponse();
    // After a failed login QUIT has been sent already; this only closes what is still open.
    pop.Quit();
    return result;
}
