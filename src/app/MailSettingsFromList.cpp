#include "app/MailSettingsFromList.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace
{

// The values of the AUTH key of [SMTP].
constexpr int kAuthLogin = 2;
constexpr int kAuthExtendedHello = 3;
constexpr int kAuthLoginPlain = 4;

// The values of the TLS key of [SMTP] and [POP].
constexpr int kTlsNone = 0;
constexpr int kTlsUpgrade = 1;
constexpr int kTlsImplicit = 2;

// The MECHANISM values of [SMTP], as the list file writes them; empty: chosen at each login.
SaslMechanism Mechanism(const std::string& name)
{
    constexpr std::pair<const char*, SaslMechanism> kNames[] = {
        {"LOGIN", SaslMechanism::Login},
        {"PLAIN", SaslMechanism::Plain},
        {"XOAUTH2", SaslMechanism::Xoauth2},
        {"OAUTHBEARER", SaslMechanism::OauthBearer},
    };
    for (const auto& [text, mechanism] : kNames)
        if (name == text)
            return mechanism;
    return SaslMechanism::Auto;
}

// The PIPELINING value that turns command groups on.
constexpr int kPipeliningOn = 1;

// Only this TLSVERIFY value turns the checks off; anything else keeps them.
constexpr int kTlsVerifyOff = 0;

SmtpLoginMode LoginMode(int auth)
{
    switch (auth)
    {
    case kAuthLogin:
        return SmtpLoginMode::AuthLogin;
    case kAuthExtendedHello:
        return SmtpLoginMode::ExtendedHello;
    case kAuthLoginPlain:
        return SmtpLoginMode::AuthLoginPlain;
    default:
        return SmtpLoginMode::None;
    }
}

TlsMode Tls(int value)
{
    switch (value)
    {
    case kTlsNone:
        return TlsMode::None;
    case kTlsUpgrade:
        return TlsMode::Upgrade;
    case kTlsImplicit:
        return TlsMode::Implicit;
    default:
        return TlsMode::Unknown;
    }
}

unsigned SecondsToMs(int seconds)
{
    // The largest number of seconds whose milliseconds fit the time-outs' unsigned type.
    constexpr int kMaxSeconds = static_cast<int>(std::numeric_limits<unsigned>::max() / 1000);
    return static_cast<unsigned>(std::clamp(seconds, 0, kMaxSeconds)) * 1000u;
}

} // namespace

SmtpSettings SmtpSettingsFromList(const ListInfo& list)
{
    SmtpSettings smtp;
    smtp.server = list.m_strSmtpServer;
    smtp.port = list.m_nSmtpPort;
    smtp.login = LoginMode(list.m_nSmtpAuth);
    smtp.user = list.m_strSmtpUser;
    smtp.password = list.m_strSmtpPass;
    smtp.mechanism = Mechanism(list.m_strSmtpMechanism);
    // With [OAUTH] the login proves an access token, which the session sets as the password.
    smtp.bearer = list.m_bOAuth;
    smtp.timeoutMs = SecondsToMs(list.m_nSmtpTimeout);
    smtp.tls = Tls(list.m_nSmtpTls);
    smtp.tlsSetting = list.m_nSmtpTls;
    smtp.tlsVerify = list.m_nSmtpTlsVerify != kTlsVerifyOff;
    smtp.tlsCaFile = list.m_strSmtpTlsCaFile;
    smtp.pipelining = list.m_nSmtpPipelining == kPipeliningOn;
    smtp.window = smtp.pipelining ? list.m_nSmtpWindow : 1;
    smtp.greetingName = list.m_strSmtpHeloName;
    return smtp;
}

OAuthClientSettings OAuthSettingsFromList(const ListInfo& list)
{
    OAuthClientSettings settings;
    settings.tokenUrl = list.m_strOAuthTokenUrl;
    settings.clientId = list.m_strOAuthClientId;
    settings.clientSecret = list.m_strOAuthClientSecret;
    settings.scope = list.m_strOAuthScope;
    settings.deviceUrl = list.m_strOAuthDeviceUrl;
    settings.authUrl = list.m_strOAuthAuthUrl;
    settings.caFile = list.m_strOAuthTlsCaFile;
    return settings;
}

PopSettings PopSettingsFromList(const ListInfo& list)
{
    PopSettings pop;
    pop.required = list.m_nSmtpAuth == kAuthPopBeforeSmtp;
    pop.server = list.m_strPopServer;
    pop.port = list.m_nPopPort;
    pop.user = list.m_strSmtpUser;
    pop.password = list.m_strSmtpPass;
    pop.timeoutMs = SecondsToMs(list.m_nPopTimeout);
    pop.tls = Tls(list.m_nPopTls);
    pop.tlsVerify = list.m_nPopTlsVerify != kTlsVerifyOff;
    pop.tlsCaFile = list.m_strPopTlsCaFile;
    return pop;
}
