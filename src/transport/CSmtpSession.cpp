#include "transport/CSmtpSession.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "base/Base64.h"
#include "transport/CSecretText.h"
#include "transport/SaslChoice.h"
#include "transport/SmtpLoginMode.h"
#include "transport/SmtpReply.h"

namespace
{

// Reply collection for SMTP: a 256-byte start (room for a typical reply; the session grows it
// as needed), readiness checked every 50 ms at most.
constexpr std::size_t kReplyStartCapacity = 256;
constexpr unsigned kReplyPollMs = 50;

// Reply codes required at each step (RFC 5321 section 4.3.2).
constexpr int kCodeReady = 220;
constexpr int kCodeOk = 250;
constexpr int kCodeClosing = 221;
constexpr int kCodeAuthPrompt = 334;
constexpr int kCodeAuthOk = 235;
// RFC 4954 section 4: the server's answer to a cancelled exchange.
constexpr int kCodeAuthCancelled = 501;
// Challenges answered in one exchange at most: LOGIN needs two, the bearer mechanisms one; a
// server that keeps challenging is not followed for ever.
constexpr int kMaxSaslChallenges = 8;
// The longest AUTH command line sent with its initial response: RFC 5321 section 4.5.3.1.4's
// 512 octets of a command line, CR LF included. RFC 4954 allows 12,288, but servers differ
// (Postfix refuses lines over 2,048 by default), and a longer response goes after the 334.
constexpr std::size_t kMaxAuthLine = 510;
// RFC 5321 section 3.8: "Service not available, closing transmission channel"; the server
// closes the connection after it.
constexpr int kCodeServiceClosing = 421;

// After the end-of-data mark an abort still waits this long for the server's verdict: a
// verdict usually comes within a second or two, and ten seconds cover a slow content check
// without holding the abort for a whole time-out.
constexpr unsigned kEndOfDataAbortGraceMs = 10000;

constexpr const char* kTextTooLong = "Reply too long";
// "Connection closed by the server, no reply to RCPT TO"
constexpr const char* kTextClosedBefore = "Connection closed by the server, no reply to ";
constexpr const char* kTextSendTimedOut = "Send timed out";
constexpr const char* kTextConnectionLost = "Connection lost while sending";
constexpr const char* kTextNoLoginStep = "AUTH 3 has no login step";
constexpr const char* kTextUnknownTls = "Unknown TLS setting ";
constexpr const char* kTextNoStartTls = "STARTTLS not offered";
constexpr const char* kTextStartTlsRefused = "STARTTLS refused: ";
constexpr const char* kTextInvalidLogin = "Invalid user name or password text";
constexpr const char* kTextUnexpectedChallenge = "Unexpected login challenge: ";
constexpr std::string_view kKeywordAuth = "AUTH";
constexpr const char* kPromptUser = "Username:";
constexpr const char* kPromptPassword = "Password:";
constexpr const char* kFallbackGreetingName = "[127.0.0.1]";

// The prompt of a 334 reply: the reply without its code and the blank after it.
std::string PromptOf(const std::string& reply)
{
    return reply.size() < 4 ? std::string() : reply.substr(4);
}

// A fully-qualified host name fit for HELO/EHLO (RFC 5321 section 4.1.2 Domain): letters,
// digits, '-' and '.', with at least one dot.
bool IsPlainDomain(const std::string& name)
{
    return name.find('.') != std::string::npos &&
           std::all_of(name.begin(), name.end(),
                       [](char c)
                       {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '-' || c == '.';
                       });
}

// RFC 5321 section 4.1.3: "[192.0.2.1]", or "[IPv6:2001:db8::1]" for an IPv6 address. A
// connection without an address of its own (a test's in-memory stream) greets as the
// loopback address: a literal every server takes for well-formed, where the bare
// "localhost" is refused by servers that require a fully-qualified name.
std::string AddressLiteral(const std::string& address)
{
    if (address.empty())
        return kFallbackGreetingName;
    return address.find(':') != std::string::npos ? "[IPv6:" + address + "]" : "[" + address + "]";
}

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// The prompt of a 334 reply, base64-decoded; bytes compared as they are.
std::string DecodedPrompt(const std::string& reply)
{
    return base64::Decode(PromptOf(reply));
}

// The cancel check, answering true only once it has asked to stop for graceMs.
platform::CancelCheck WithGrace(const platform::CancelCheck& cancel, unsigned graceMs)
{
    if (!cancel)
        return cancel;
    using Clock = std::chrono::steady_clock;
    // Shared: the socket hands copies of the check to its TLS session.
    auto askedSince = std::make_shared<std::optional<Clock::time_point>>();
    return [cancel, askedSince, graceMs]
    {
        if (!cancel())
            return false;
        const auto now = Clock::now();
        if (!*askedSince)
            *askedSince = now;
        return now - **askedSince >= std::chrono::milliseconds(graceMs);
    };
}

} // namespace

CSmtpSession::~CSmtpSession()
{
    if (m_bConnected)
        QuitAndWait();
    m_socket.Close();
}

std::string CSmtpSession::Open(const SmtpSettings& settings)
{
    m_nTimeoutMs = settings.timeoutMs;
    if (!settings.greetingName.empty())
        SetGreetingName(settings.greetingName);
    m_strLastResponse.clear();
    m_bCancelled = false;
    m_tlsMode = settings.tls;
    m_bAskPipelining = settings.pipelining;
    m_bPipelining = false;
    m_extensions = {};
    m_strUnverifiedUpgrade.clear();
    m_bTokenRefused = false;
    m_pszAwaiting = nullptr;
    m_tlsOptions =
        TlsOptionsFor(settings.server, settings.tlsVerify, settings.tlsCaFile, m_nTimeoutMs);
    // Settings that ask for an encryption this program does not know never send in clear.
    if (m_tlsMode == TlsMode::Unknown)
    {
        Entering(SessionStep::Connect);
        return kTextUnknownTls + std::to_string(settings.tlsSetting) + " ";
    }
    // A reply waiting beyond the greeting's would answer the first command of a window.
    if (Connect(settings) && !SaidMoreThanOwed() && m_bConnected)
    {
        Entering(SessionStep::Open);
        return {};
    }
    return m_strLastResponse + " ";
}

bool CSmtpSession::Close()
{
    if (m_bConnected)
    {
        m_socket.Send("QUIT\r\n");
        m_bConnected = false;
    }
    m_socket.Close();
    return true;
}

bool CSmtpSession::QuitAndWait()
{
    bool result = false;
    if (m_bConnected)
    {
        m_pszAwaiting = nullptr;
        result = m_socket.Send("QUIT\r\n") && ReadReply(kCodeClosing);
        m_bConnected = false;
    }
    m_socket.Close();
    return result;
}

bool CSmtpSession::ReadReply(int expectedCode)
{
    // A pipelining server may answer a whole group at once: each reply is taken on its own.
    ReadResult reply =
        CollectReply(kReplyStartCapacity, kReplyPollMs, IsWholeSmtpReply, m_bPipelining);
    m_lastOutcome = reply.outcome;
    m_nLastCode = -1;
    if (reply.outcome == ReadOutcome::Cancelled)
        return Cancelled();
    if (reply.outcome == ReadOutcome::TooLong)
    {
        m_strLastResponse = kTextTooLong;
        return false;
    }
    if (reply.outcome != ReadOutcome::Complete)
    {
        // A transaction's step that ends without a word still names its cause.
        const bool silent = reply.outcome == ReadOutcome::Closed && reply.text.empty();
        m_bSilentAtMail = m_bSilentAtMail || (silent && m_pszAwaiting == kAwaitingMail);
        m_strLastResponse = silent && m_pszAwaiting != nullptr
                                ? std::string(kTextClosedBefore) + m_pszAwaiting
                                : std::move(reply.text);
        // A TLS session that failed under the reply (a renegotiation that timed out) says so.
        if (silent)
            AddStreamNote(m_strLastResponse);
        return false;
    }

    const SmtpReply parsed = ParseSmtpReply(reply.text);
    if (!parsed.sameCodes)
    {
        m_strLastResponse = MixedCodesText(reply.text);
        return false;
    }
    m_nLastCode = parsed.code;
    // No QUIT follows into a closed channel: its reply would take the place of this one.
    if (parsed.code == kCodeServiceClosing && expectedCode != kCodeServiceClosing)
        m_bConnected = false;
    if (parsed.code != expectedCode)
    {
        m_strLastResponse = std::string(parsed.last);
        return false;
    }
    m_strLastResponse = std::move(reply.text); // whole: the EHLO keywords are read from it
    return true;
}

void CSmtpSession::Drop()
{
    Dropped();
    m_bConnected = false;
    m_socket.Close();
}

platform::CancelCheck CSmtpSession::VerdictCancelCheck() const
{
    return WithGrace(m_cancel, std::min(kEndOfDataAbortGraceMs, m_nTimeoutMs));
}

bool CSmtpSession::Connect(const SmtpSettings& settings)
{
    if (!OpenSession(settings.server, settings.port))
        return false;
    Entering(SessionStep::Hello);
    // An encrypted connection is always greeted with EHLO, whatever the login mode.
    // Pipelining is an extension, so asking for it takes EHLO too (RFC 2920 section 3).
    const bool greeted =
        settings.login == SmtpLoginMode::None && m_tlsMode == TlsMode::None && !settings.pipelining
            ? Helo(m_strGreetingName)
            : Ehlo(m_strGreetingName, settings);
    if (!greeted)
        return Fail();
    // extendedHello has no login step of its own: such an attempt always ends here.
    Entering(SessionStep::Login);
    if (settings.login == SmtpLoginMode::ExtendedHello)
        return Fail(kTextNoLoginStep);
    return true;
}

bool CSmtpSession::ReadGreeting()
{
    return ReadReply(kCodeReady);
}

void CSmtpSession::QuitAndClose()
{
    QuitAndWait();
}

bool CSmtpSession::RequestTls()
{
    Entering(SessionStep::Hello);
    if (!SendEhlo(m_strGreetingName))
        return Fail();
    Entering(SessionStep::TlsRequest);
    // Without STARTTLS the login would cross the wire in clear: the settings require TLS.
    if (!m_extensions.startTls)
        return Fail(kTextNoStartTls);
    if (!AskStartTls())
        return Fail();
    return true;
}

bool CSmtpSession::AskStartTls()
{
    if (!SendCommand("STARTTLS\r\n"))
        return false;
    if (ReadReply(kCodeReady))
        return true;
    // The server's own refusal is what the log shows.
    if (m_lastOutcome == ReadOutcome::Complete)
        m_strLastResponse = kTextStartTlsRefused + m_strLastResponse;
    return false;
}

bool CSmtpSession::UpgradeForLogin()
{
    Entering(SessionStep::TlsRequest);
    if (!AskStartTls())
        return false;
    // The certificate is checked as a list that requires TLS has it checked; a certificate
    // that fails the checks still gets an encrypted login, which beats one in clear, and the
    // run says so. Once the upgrade was asked for, nothing more is said in clear.
    m_tlsOptions.requireVerified = false;
    if (!StartTls())
        return false;
    m_strUnverifiedUpgrade = m_socket.TlsCheckFailure();
    // RFC 3207 section 4.2: what the server said in clear is forgotten; it is asked again.
    Entering(SessionStep::Hello);
    return SendEhlo(m_strGreetingName);
}

void CSmtpSession::Greeted()
{
    if (!m_bAutoGreetingName)
        return;
    // The name is looked up once: the resolver may take its time over it.
    if (!m_bMachineNameKnown)
    {
        m_strMachineName = platform::FullyQualifiedHostName();
        if (!IsPlainDomain(m_strMachineName))
            m_strMachineName.clear();
        m_bMachineNameKnown = true;
    }
    // RFC 5321 section 4.1.4: a bare host name is no valid greeting (strict servers refuse
    // it); without a fully-qualified name, the address literal of this end of the connection.
    m_strGreetingName =
        !m_strMachineName.empty() ? m_strMachineName : AddressLiteral(m_socket.LocalAddress());
}

bool CSmtpSession::Helo(const std::string& name)
{
    return SendCommand("HELO " + name + "\r\n") && ReadReply(kCodeOk);
}

bool CSmtpSession::SendEhlo(const std::string& name)
{
    if (!SendCommand("EHLO " + name + "\r\n") || !ReadReply(kCodeOk))
        return false;
    // The last EHLO counts: after STARTTLS the server's extensions may differ (RFC 3207
    // section 4.2).
    m_extensions = ReadExtensions(m_strLastResponse);
    m_bPipelining = m_bAskPipelining && m_extensions.pipelining;
    return true;
}

bool CSmtpSession::Ehlo(const std::string& name, const SmtpSettings& settings)
{
    if (!SendEhlo(name))
        return false;
    // A login on a plain connection goes encrypted when the server offers it (RFC 3207): the
    // password must not cross the wire in clear where it need not.
    const bool login = settings.login == SmtpLoginMode::AuthLogin ||
                       settings.login == SmtpLoginMode::AuthLoginPlain;
    if (login && m_tlsMode == TlsMode::None && m_extensions.startTls && !UpgradeForLogin())
        return false;
    Entering(SessionStep::Login);
    switch (settings.login)
    {
    case SmtpLoginMode::AuthLogin:
        return SaslLogin(settings);
    case SmtpLoginMode::AuthLoginPlain:
        return AuthLoginPlain(settings.user, settings.password);
    default:
        return true;
    }
}

bool CSmtpSession::SaslLogin(const SmtpSettings& settings)
{
    std::string reason;
    const std::optional<SaslMechanism> chosen =
        ChooseSaslMechanism(settings.mechanism, settings.bearer,
                            ExtensionParameters(m_strLastResponse, kKeywordAuth), reason);
    if (!chosen)
    {
        m_strLastResponse = reason;
        return false;
    }
    const std::unique_ptr<ISaslMechanism> mechanism =
        MakeSaslMechanism(*chosen, settings.user, settings.password);
    if (Authenticate(*mechanism, settings.password))
        return true;
    // A refusal of a token (not a connection that ended or timed out) may be its expiry.
    m_bTokenRefused = settings.bearer && m_lastOutcome == ReadOutcome::Complete &&
                      m_nLastCode >= 500 && m_nLastCode < 600;
    return false;
}

bool CSmtpSession::Authenticate(ISaslMechanism& mechanism, std::string_view secret)
{
    // What goes out, in base64 too, is scrubbed from every reply of the connection (see
    // ScrubInReplies): a server that echoes it cannot put it into the log.
    auto send = [this](std::string prefix, std::string response)
    {
        // RFC 4954 section 4: an empty initial response is sent as "=", an empty answer to a
        // challenge as an empty line.
        std::string encoded =
            response.empty() && !prefix.empty() ? std::string("=") : base64::Encode(response);
        CSecretText::Wipe(response);
        if (encoded != "=")
            ScrubInReplies(encoded);
        CSecretText line(prefix + encoded, "\r\n");
        CSecretText::Wipe(encoded);
        return SendText(line.View());
    };
    ScrubInReplies(secret);
    const std::string command = "AUTH " + std::string(mechanism.Name());
    // An initial response that would make the command line longer than servers take (a
    // bearer token) answers the server's empty first challenge instead (RFC 4954 section 4).
    std::string initial;
    const bool hasInitial = mechanism.InitialResponse(initial);
    const bool inlineInitial =
        hasInitial && command.size() + 1 + base64::EncodedSize(initial.size()) <= kMaxAuthLine;
    bool going =
        inlineInitial ? send(command + " ", std::move(initial)) : SendCommand(command + "\r\n");
    bool initialPending = hasInitial && !inlineInitial;
    bool accepted = false;
    for (int challenges = 0; going && !accepted; ++challenges)
    {
        accepted = ReadReply(kCodeAuthOk);
        if (accepted || m_nLastCode != kCodeAuthPrompt)
            break;
        if (std::exchange(initialPending, false))
        {
            going = send({}, std::move(initial));
            continue;
        }
        std::string response;
        if (challenges == kMaxSaslChallenges ||
            !mechanism.Respond(DecodedPrompt(m_strLastResponse), response))
        {
            // RFC 4954 section 4: "*" cancels the exchange; the server answers 501.
            const std::string challenge = kTextUnexpectedChallenge + m_strLastResponse;
            if (SendCommand("*\r\n"))
                ReadReply(kCodeAuthCancelled);
            m_strLastResponse = challenge;
            break;
        }
        going = send({}, std::move(response));
    }
    CSecretText::Wipe(initial);
    return accepted;
}

bool CSmtpSession::AuthLoginPlain(const std::string& user, const std::string& password)
{
    // The clear answers are whole command lines: a line break would start a new command.
    if (HasLineBreak(user) || HasLineBreak(password))
    {
        m_strLastResponse = kTextInvalidLogin;
        return false;
    }
    if (!SendCommand("AUTH LOGIN PLAIN\r\n") || !ReadReply(kCodeAuthPrompt))
        return false;
    if (PromptOf(m_strLastResponse) != kPromptUser)
        return false;
    if (!SendCommand(user + "\r\n") || !ReadReply(kCodeAuthPrompt))
        return false;
    if (PromptOf(m_strLastResponse) != kPromptPassword)
        return false;
    ScrubInReplies(password);
    CSecretText answer(password, "\r\n");
    return SendText(answer.View()) && ReadReply(kCodeAuthOk);
}

bool CSmtpSession::SendFailed(platform::SocketStop why)
{
    m_strLastResponse =
        why == platform::SocketStop::TimedOut ? kTextSendTimedOut : kTextConnectionLost;
    m_bConnected = false;
    return false;
}
