#include "transport/MailSettings.h"

bool SkipsCertificateChecks(const SmtpSettings& smtp, const PopSettings& pop)
{
    const bool smtpUnchecked = smtp.tls != TlsMode::None && !smtp.tlsVerify;
    const bool popUnchecked = pop.required && pop.tls != TlsMode::None && !pop.tlsVerify;
    return smtpUnchecked || popUnchecked;
}
