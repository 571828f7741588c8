#include "transport/TlsSettings.h"

#include "transport/PopBeforeSmtp.h"

namespace
{

// The values of the TLS key of [SMTP] and [POP].
constexpr int kTlsNone = 0;
constexpr int kTlsUpgrade = 1;
constexpr int kTlsImplicit = 2;

// Only this TLSVERIFY value turns the checks off; anything else keeps them.
constexpr int kTlsVerifyOff = 0;

constexpr const char* kTextUnknownTls = "Unknown TLS setting ";

platform::TlsOptions Options(const std::string& server, int verify, const std::string& caFile,
                             unsigned timeoutMs)
{
    platform::TlsOptions options;
    options.host = server;
    options.verify = verify != kTlsVerifyOff;
    options.caFile = caFile;
    options.timeoutMs = timeoutMs;
    return options;
}

} // namespace

TlsMode TlsModeFromSetting(int value)
{
    switch (value)
    {
    case kTlsNone:
        return TlsMode::none;
    case kTlsUpgrade:
        return TlsMode::upgrade;
    case kTlsImplicit:
        return TlsMode::implicit;
    default:
        return TlsMode::unknown;
    }
}

std::string UnknownTlsSettingText(int value)
{
    return kTextUnknownTls + std::to_string(value);
}

platform::TlsOptions SmtpTlsOptions(const ListInfo& list, unsigned timeoutMs)
{
    return Options(list.m_strSmtpServer, list.m_nSmtpTlsVerify, list.m_strSmtpTlsCaFile, timeoutMs);
}

platform::TlsOptions PopTlsOptions(const ListInfo& list, unsigned timeoutMs)
{
    return Options(list.m_strPopServer, list.m_nPopTlsVerify, list.m_strPopTlsCaFile, timeoutMs);
}

bool ListSkipsCertificateChecks(const ListInfo& list)
{
    const bool smtp = list.m_nSmtpTls != kTlsNone && list.m_nSmtpTlsVerify == kTlsVerifyOff;
    const bool pop = list.m_nSmtpAuth == kAuthPopBeforeSmtp && list.m_nPopTls != kTlsNone &&
                     list.m_nPopTlsVerify == kTlsVerifyOff;
    return smtp || pop;
}
