#include "app/CSignIn.h"

#include <chrono>
#include <map>
#include <thread>

#include "platform/Browser.h"
#include "platform/CRedirectListener.h"
#include "platform/Files.h"

#include "app/COAuthTokenStore.h"
#include "app/ExitCode.h"
#include "app/LogText.h"
#include "app/MailSettingsFromList.h"
#include "config/ListRegistry.h"
#include "config/SuiteSettings.h"
#include "transport/CSecretText.h"

namespace
{

// RFC 8628 section 3.5: "slow_down" asks for 5 seconds more between polls.
constexpr long kSlowDownSeconds = 5;
// A device code without a stated lifetime is not polled for longer than a quarter of an hour.
constexpr long kDefaultDeviceSeconds = 900;
// A person gets ten minutes to sign in in the browser.
constexpr unsigned kBrowserWaitMs = 10 * 60 * 1000;
constexpr const char* kRedirectPath = "/callback";
constexpr const char* kGrantClientCredentials = "client_credentials";

constexpr const char* kNoOAuth = "The list %s has no [OAUTH] section: it logs in with its password";
constexpr const char* kHelperList =
    "The list %s takes its tokens from its TOKENCOMMAND: there is nothing to sign in";
constexpr const char* kNoFlow =
    "The list %s needs DEVICEURL or AUTHURL in its [OAUTH] section to sign in";
constexpr const char* kDeviceStart = "To sign in, open %s and enter the code %s";
constexpr const char* kDeviceComplete = "(or open %s, which carries the code)";
constexpr const char* kDeviceWaiting = "Waiting for the sign-in (up to %ld minutes)...";
constexpr const char* kDeviceFailed = "The provider did not start the sign-in: %s";
constexpr const char* kRefused = "The sign-in was not accepted: %s";
constexpr const char* kExpired = "The sign-in was not completed in time: run send --sign-in again";
constexpr const char* kUnreachable = "The provider could not be reached: %s";
constexpr const char* kBrowserOpen = "Open this address in a browser to sign in:";
constexpr const char* kBrowserOpened = "(the default browser has been asked to open it)";
constexpr const char* kListenFailed = "No listener for the sign-in's redirect: %s";
constexpr const char* kRedirectFailed = "The sign-in's redirect did not come: %s";
constexpr const char* kStateMismatch =
    "A redirect that does not belong to this sign-in (its state differs) was ignored";
constexpr const char* kForeignPage =
    "This page does not belong to the sign-in under way: nothing was kept. Go back to the "
    "sign-in page that SEND opened.";
constexpr const char* kNoCode = "The redirect carries no authorization code";
constexpr const char* kBrowserPage = "Signed in. You may close this page and go back to SEND.";
constexpr const char* kNoRefreshToken =
    "The provider granted access but handed out no refresh token, so no later run could log "
    "in: add the scope for offline access (offline_access for Microsoft 365) to SCOPE";
constexpr const char* kNotKept = "The sign-in could not be kept in %s: %s";
constexpr const char* kSignedIn = "Signed in: the list %s sends as %s; the sign-in is kept in %s";
constexpr const char* kClientWorks =
    "The list %s needs no sign-in: the provider hands out its tokens (GRANT=client_credentials)";
constexpr const char* kSettingsError = "%s";
constexpr const char* kNoListFile = "List file not found: %s";
constexpr const char* kNoDataDir = "The settings file names no DATADIR: %s";

} // namespace

CSignIn::CSignIn(const ListInfo& list, const std::string& dataDir, const CommandOutput& output)
    : m_list(list), m_strDataDir(dataDir), m_output(output), m_client(OAuthSettingsFromList(list))
{
}

int CSignIn::Run()
{
    const char* path = m_list.m_strFilePath.c_str();
    if (!m_list.m_bOAuth)
        return Fail(kExitStartup, FormatText(kNoOAuth, path));
    if (!m_list.m_strOAuthTokenCommand.empty())
        return Fail(kExitStartup, FormatText(kHelperList, path));
    if (m_list.m_strOAuthGrant == kGrantClientCredentials)
        return WithClientCredentials();
    if (!m_list.m_strOAuthDeviceUrl.empty())
        return WithDevice();
    if (!m_list.m_strOAuthAuthUrl.empty())
        return WithBrowser();
    return Fail(kExitStartup, FormatText(kNoFlow, path));
}

int CSignIn::WithDevice()
{
    const OAuthDeviceStart start = m_client.StartDevice();
    if (!start.ok)
        return Fail(kExitSignIn, FormatText(kDeviceFailed, start.error.c_str()));
    Say(FormatText(kDeviceStart, start.verificationUri.c_str(), start.userCode.c_str()));
    if (!start.verificationUriComplete.empty())
        Say(FormatText(kDeviceComplete, start.verificationUriComplete.c_str()));
    const long lifetime = start.expiresIn > 0 ? start.expiresIn : kDefaultDeviceSeconds;
    Say(FormatText(kDeviceWaiting, (lifetime + 59) / 60));

    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(lifetime);
    long interval = start.interval > 0 ? start.interval : 5;
    for (;;)
    {
        // RFC 8628 section 3.5: the first poll waits the interval too, but never past the
        // code's expiry, however long an interval the provider names.
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return Fail(kExitSignIn, kExpired);
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::seconds(interval), end - now));
        if (Clock::now() >= end)
            return Fail(kExitSignIn, kExpired);
        OAuthTokenReply reply = m_client.PollDevice(start.deviceCode);
        switch (reply.result)
        {
        case OAuthTokenReply::Result::Granted:
        {
            std::string why;
            return Keep(reply, why);
        }
        case OAuthTokenReply::Result::Unreachable:
            return Fail(kExitSignIn, FormatText(kUnreachable, reply.description.c_str()));
        case OAuthTokenReply::Result::Cancelled:
            return Fail(kExitSignIn, FormatText(kUnreachable, "cancelled"));
        case OAuthTokenReply::Result::Refused:
            break;
        }
        if (reply.error == "slow_down")
            interval += kSlowDownSeconds;
        else if (reply.error == "expired_token")
            return Fail(kExitSignIn, kExpired);
        else if (reply.error != "authorization_pending")
            return Fail(kExitSignIn, FormatText(kRefused, reply.Refusal().c_str()));
    }
}

int CSignIn::WithBrowser()
{
    platform::CRedirectListener listener;
    std::string error;
    if (!listener.Listen(error))
        return Fail(kExitSignIn, FormatText(kListenFailed, error.c_str()));
    // RFC 8252 section 7.3: the loopback address by number, with the port the system gave.
    const std::string redirectUri =
        "http://127.0.0.1:" + std::to_string(listener.Port()) + kRedirectPath;
    const std::string state = COAuthClient::NewVerifier();
    std::string verifier = COAuthClient::NewVerifier();
    const std::string url = m_client.AuthorizationUrl(redirectUri, state, verifier);
    Say(kBrowserOpen);
    Say(url);
    if (platform::OpenInBrowser(url))
        Say(kBrowserOpened);
    // Each redirect is judged before the browser is answered, so that its page tells the real
    // outcome, and a redirect of another sign-in is answered and waited past.
    int outcome = kExitSignIn;
    const platform::CRedirectListener::Judge judge =
        [&](const std::map<std::string, std::string>& params)
    { return JudgeRedirect(params, state, redirectUri, verifier, outcome); };
    std::map<std::string, std::string> params;
    const bool ended =
        listener.WaitForRedirect(kRedirectPath, judge, kBrowserWaitMs, {}, params, error);
    CSecretText::Wipe(verifier);
    for (auto& [name, value] : params)
        CSecretText::Wipe(value);
    if (!ended)
        return Fail(kExitSignIn, FormatText(kRedirectFailed, error.c_str()));
    return outcome;
}

platform::CRedirectListener::Verdict
CSignIn::JudgeRedirect(const std::map<std::string, std::string>& params, const std::string& state,
                       const std::string& redirectUri, const std::string& verifier, int& outcome)
{
    auto value = [&params](const char* name)
    {
        const auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    };
    // RFC 6749 section 10.12: a redirect without this sign-in's state is someone else's.
    if (value("state") != state)
    {
        Say(kStateMismatch);
        return {false, kForeignPage};
    }
    if (!value("error").empty())
    {
        OAuthTokenReply refusal;
        refusal.error = COAuthClient::SafeText(value("error"));
        refusal.description = COAuthClient::SafeText(value("error_description"));
        const std::string text = FormatText(kRefused, refusal.Refusal().c_str());
        outcome = Fail(kExitSignIn, text);
        return {true, text};
    }
    std::string code = value("code");
    if (code.empty())
    {
        outcome = Fail(kExitSignIn, kNoCode);
        return {true, kNoCode};
    }
    OAuthTokenReply reply = m_client.ExchangeCode(code, redirectUri, verifier);
    CSecretText::Wipe(code);
    std::string text;
    switch (reply.result)
    {
    case OAuthTokenReply::Result::Granted:
        outcome = Keep(reply, text);
        return {true, outcome == kExitOk ? kBrowserPage : text};
    case OAuthTokenReply::Result::Refused:
        text = FormatText(kRefused, reply.Refusal().c_str());
        break;
    default:
        text = FormatText(kUnreachable, reply.description.c_str());
        break;
    }
    outcome = Fail(kExitSignIn, text);
    return {true, text};
}

int CSignIn::WithClientCredentials()
{
    OAuthTokenReply reply = m_client.ClientCredentials();
    CSecretText::Wipe(reply.accessToken);
    switch (reply.result)
    {
    case OAuthTokenReply::Result::Granted:
        Say(FormatText(kClientWorks, m_list.m_strFilePath.c_str()));
        return kExitOk;
    case OAuthTokenReply::Result::Refused:
        return Fail(kExitSignIn, FormatText(kRefused, reply.Refusal().c_str()));
    default:
        return Fail(kExitSignIn, FormatText(kUnreachable, reply.description.c_str()));
    }
}

int CSignIn::Keep(OAuthTokenReply& reply, std::string& why)
{
    CSecretText::Wipe(reply.accessToken);
    if (reply.refreshToken.empty())
    {
        why = kNoRefreshToken;
        return Fail(kExitSignIn, why);
    }
    const COAuthTokenStore store(m_strDataDir, m_list.m_strFilePath);
    std::string error;
    const bool kept = store.Save(reply.refreshToken, error);
    CSecretText::Wipe(reply.refreshToken);
    if (!kept)
    {
        why = FormatText(kNotKept, store.Path().c_str(), error.c_str());
        return Fail(kExitSignIn, why);
    }
    Say(FormatText(kSignedIn, m_list.m_strFilePath.c_str(), m_list.m_strSmtpUser.c_str(),
                   store.Path().c_str()));
    return kExitOk;
}

int CSignIn::Fail(int exitCode, const std::string& text)
{
    if (m_output.error)
        m_output.error(text);
    return exitCode;
}

void CSignIn::Say(const std::string& line)
{
    if (m_output.line)
        m_output.line(line);
}

int RunSignInCommand(const std::string& iniPath, const std::string& listFile,
                     const CommandOutput& output)
{
    auto fail = [&output](int exitCode, const std::string& text)
    {
        if (output.error)
            output.error(text);
        return exitCode;
    };
    SuiteSettings settings;
    std::string error;
    if (!LoadSuiteSettings(iniPath, settings, error) || settings.m_strDataDir.empty())
        return fail(kExitStartup, FormatText(kNoDataDir, iniPath.c_str()));
    if (!platform::FileExists(listFile))
        return fail(kExitStartup, FormatText(kNoListFile, listFile.c_str()));
    ListInfo list;
    ReadListFile(listFile, list);
    if (!list.m_invalidSettings.empty())
    {
        for (const std::string& invalid : list.m_invalidSettings)
            fail(kExitStartup, FormatText(kSettingsError, invalid.c_str()));
        return kExitStartup;
    }
    if (output.charset)
        output.charset(list.m_strCharset);
    return CSignIn(list, settings.m_strDataDir, output).Run();
}
