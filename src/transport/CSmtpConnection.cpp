#include "transport/CSmtpConnection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/Base64.h"
#include "mime/AddressConversion.h"
#include "mime/CMailMessage.h"
#include "mime/MessageWalk.h"
#include "transport/CSecretText.h"
#include "transport/EnvelopeAddress.h"
#include "transport/MessageSize.h"
#include "transport/SaslChoice.h"
#include "transport/SmtpReply.h"

namespace
{

// Reply collection for SMTP: a 256-byte start (room for a typical reply; the session grows it
// as needed), readiness checked every 50 ms at most.
constexpr std::size_t kReplyStartCapacity = 256;
constexpr unsigned kReplyPollMs = 50;

// Recipient kinds of CMailMessage, sent in this order.
constexpr int kRecipientKinds[] = {CMailMessage::To, CMailMessage::Cc, CMailMessage::Bcc};

// Reply codes required at each step (RFC 5321 section 4.3.2).
constexpr int kCodeReady = 220;
constexpr int kCodeOk = 250;
constexpr int kCodeClosing = 221;
constexpr int kCodeStartInput = 354;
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
// RFC 5321 section 3.4: "User not local; will forward" accepts the recipient.
constexpr int kCodeWillForward = 251;
// RFC 5321 section 3.8: "Service not available, closing transmission channel"; the server
// closes the connection after it.
constexpr int kCodeServiceClosing = 421;
// "503 Bad sequence of commands": a MAIL that finds a transaction open.
constexpr int kCodeBadSequence = 503;

// After the end-of-data mark an abort still waits this long for the server's verdict: a
// verdict usually comes within a second or two, and ten seconds cover a slow content check
// without holding the abort for a whole time-out.
constexpr unsigned kEndOfDataAbortGraceMs = 10000;

constexpr const char* kTextTooLong = "Reply too long";
// "Connection closed by the server, no reply to RCPT TO"
constexpr const char* kTextClosedBefore = "Connection closed by the server, no reply to ";
constexpr const char* kAwaitingMail = "MAIL FROM";
constexpr const char* kAwaitingRcpt = "RCPT TO";
constexpr const char* kAwaitingData = "DATA";
constexpr const char* kAwaitingEnd = "the end of the message";
constexpr const char* kTextSendTimedOut = "Send timed out";
constexpr const char* kTextConnectionLost = "Connection lost while sending";
constexpr const char* kTextNoLoginStep = "AUTH 3 has no login step";
constexpr const char* kTextUnknownTls = "Unknown TLS setting ";
constexpr const char* kTextNoStartTls = "STARTTLS not offered";
constexpr const char* kTextStartTlsRefused = "STARTTLS refused: ";
constexpr std::string_view kKeywordStartTls = "STARTTLS";
constexpr std::string_view kKeywordPipelining = "PIPELINING";
constexpr std::string_view kKeywordSmtpUtf8 = "SMTPUTF8";
constexpr std::string_view kKeywordSize = "SIZE";
constexpr std::string_view kKeywordChunking = "CHUNKING";
constexpr std::string_view kKeywordEnhancedCodes = "ENHANCEDSTATUSCODES";
// The largest BDAT chunk: a larger message, or a larger piece of one (an attachment's body),
// goes in several, so that the window never holds more than this of a message's text.
constexpr std::size_t kChunkBytes = 256 * 1024;
// "Protocol fault: the server sent a reply that answers no command (250 2.0.0 Ok)"
constexpr const char* kTextStrayReply =
    "Protocol fault: the server sent a reply that answers no command (";
// "Protocol fault: the server's reply does not answer RCPT TO (250 2.0.0 Ok: queued as 12)"
constexpr const char* kTextMisfitReply = "Protocol fault: the server's reply does not answer ";
// "The server refused BDAT although it announced CHUNKING: messages go with DATA (502 ...)"
constexpr const char* kTextChunkingRefused =
    "The server refused BDAT although it announced CHUNKING: messages go with DATA (";
constexpr const char* kTextQuotedReplyEnd = ")";
constexpr const char* kTextFileUnreadable = "File of the message cannot be read";
constexpr const char* kTextNoRecipient = "The message has no recipient";
// RFC 1870 section 3: the MAIL parameter that declares the message's size.
constexpr const char* kParameterSize = " SIZE=";
// "Message too large for the server: 12345678 bytes, the server takes at most 10240000 (SIZE)"
constexpr const char* kTextTooLargeDetail = "%llu bytes, the server takes at most %llu (SIZE)";
// RFC 6531 section 3.4: the MAIL parameter of a transaction that carries UTF-8 addresses.
constexpr const char* kParameterSmtpUtf8 = " SMTPUTF8";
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

// RFC 1870 section 4: the SIZE keyword's parameter is the largest message the server takes,
// 0 or none meaning no fixed limit; a number too large to hold sets no limit either.
std::uint64_t SizeLimit(std::string_view parameters)
{
    // 19 digits always fit 64 bits.
    constexpr std::size_t kMaxDigits = 19;
    if (parameters.empty() || parameters.size() > kMaxDigits ||
        !std::all_of(parameters.begin(), parameters.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    std::uint64_t limit = 0;
    for (const char c : parameters)
        limit = limit * 10 + static_cast<std::uint64_t>(c - '0');
    return limit;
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

// The message text as BDAT carries it, as it is (RFC 3030 section 2): the walk's pieces without
// the dot that transparency put in front of each line beginning with one (RFC 5321 section
// 4.5.2), its last line ended with CR LF as the end-of-data mark would end it. The text is
// handed to `full` in chunks of kChunkBytes as it grows, a large piece cut into as many as it
// fills, so no more than one chunk of it is ever held.
class CChunkText
{
public:
    using Sink = std::function<bool(std::string chunk)>;

    explicit CChunkText(Sink full) : m_full(std::move(full)) {}

    // False when a full chunk could not be written.
    bool Add(const std::string& piece)
    {
        const std::string_view text(piece);
        for (std::size_t from = 0; from < text.size();)
        {
            const std::size_t length = std::min(kChunkBytes - m_text.size(), text.size() - from);
            AddSlice(text.substr(from, length));
            from += length;
            if (m_text.size() >= kChunkBytes && !m_full(Take()))
                return false;
        }
        return true;
    }
    // Ends the text's last line.
    void Finish()
    {
        if (!m_bEndsWithLineEnd)
            m_text += "\r\n";
        m_bEndsWithLineEnd = true;
    }
    std::string Take() { return std::exchange(m_text, {}); }

private:
    void AddSlice(std::string_view slice)
    {
        if (slice.empty())
            return;
        std::size_t from = 0;
        for (std::size_t dot = slice.find('.'); dot != std::string_view::npos;
             dot = slice.find('.', dot + 1))
        {
            if (dot == 0 ? m_bAtLineStart : slice[dot - 1] == '\n')
            {
                m_text.append(slice.substr(from, dot - from));
                from = dot + 1;
                ++dot; // the dot after it is the line's own
            }
        }
        m_text.append(slice.substr(from));
        m_bEndsWithLineEnd =
            slice.size() >= 2 ? slice.ends_with("\r\n") : slice == "\n" && m_chLast == '\r';
        m_chLast = slice.back();
        m_bAtLineStart = m_chLast == '\n';
    }

    Sink m_full;
    std::string m_text;
    bool m_bAtLineStart = true;
    bool m_bEndsWithLineEnd = false;
    char m_chLast = '\0';
};

// A reply for the log, on one line: its last line.
std::string QuotedReply(const std::string& prefix, const std::string& reply)
{
    return prefix + std::string(ParseSmtpReply(reply).last) + kTextQuotedReplyEnd;
}

} // namespace

CSmtpConnection::~CSmtpConnection()
{
    if (m_bConnected)
        QuitAndWait();
    m_socket.Close();
}

std::string CSmtpConnection::Open(const SmtpSettings& settings)
{
    m_nTimeoutMs = settings.timeoutMs;
    if (!settings.greetingName.empty())
        SetGreetingName(settings.greetingName);
    m_strLastResponse.clear();
    m_bCancelled = false;
    m_tlsMode = settings.tls;
    m_bAskPipelining = settings.pipelining;
    m_bPipelining = false;
    m_bSmtpUtf8 = false;
    m_bSizeAnnounced = false;
    m_nSizeLimit = 0;
    m_strUnverifiedUpgrade.clear();
    m_nAheadRecipients = 0;
    m_nTransactions = 0;
    m_bLostBetweenTransactions = false;
    m_bTokenRefused = false;
    m_pszAwaiting = nullptr;
    m_bPipeliningOffered = false;
    m_bChunking = false;
    m_bEnhancedCodes = false;
    m_nWindow = settings.window;
    m_window.Clear();
    m_windowCancel = nullptr;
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

bool CSmtpConnection::Close()
{
    // With an envelope on its way the server may be reading message text: QUIT would join it.
    if (m_nAheadRecipients > 0)
        Drop();
    m_window.Clear();
    if (m_bConnected)
    {
        m_socket.Send("QUIT\r\n");
        m_bConnected = false;
    }
    m_socket.Close();
    return true;
}

bool CSmtpConnection::QuitAndWait()
{
    bool result = false;
    if (m_nAheadRecipients > 0)
        Drop();
    // The replies still owed come before QUIT's.
    SettleWindow();
    if (m_bConnected)
    {
        m_pszAwaiting = nullptr;
        result = m_socket.Send("QUIT\r\n") && ReadReply(kCodeClosing);
        m_bConnected = false;
    }
    m_socket.Close();
    return result;
}

bool CSmtpConnection::ReadReply(int expectedCode)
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

bool CSmtpConnection::Connect(const SmtpSettings& settings)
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

bool CSmtpConnection::ReadGreeting()
{
    return ReadReply(kCodeReady);
}

void CSmtpConnection::QuitAndClose()
{
    QuitAndWait();
}

bool CSmtpConnection::RequestTls()
{
    Entering(SessionStep::Hello);
    if (!SendEhlo(m_strGreetingName))
        return Fail();
    Entering(SessionStep::TlsRequest);
    // Without STARTTLS the login would cross the wire in clear: the settings require TLS.
    if (!OffersExtension(m_strLastResponse, kKeywordStartTls))
        return Fail(kTextNoStartTls);
    if (!AskStartTls())
        return Fail();
    return true;
}

bool CSmtpConnection::AskStartTls()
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

bool CSmtpConnection::UpgradeForLogin()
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

void CSmtpConnection::Greeted()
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

bool CSmtpConnection::Helo(const std::string& name)
{
    return SendCommand("HELO " + name + "\r\n") && ReadReply(kCodeOk);
}

bool CSmtpConnection::SendEhlo(const std::string& name)
{
    if (!SendCommand("EHLO " + name + "\r\n") || !ReadReply(kCodeOk))
        return false;
    // The last EHLO counts: after STARTTLS the server's extensions may differ (RFC 3207
    // section 4.2).
    m_bPipeliningOffered = OffersExtension(m_strLastResponse, kKeywordPipelining);
    m_bPipelining = m_bAskPipelining && m_bPipeliningOffered;
    m_bChunking = OffersExtension(m_strLastResponse, kKeywordChunking);
    m_bEnhancedCodes = OffersExtension(m_strLastResponse, kKeywordEnhancedCodes);
    m_window.ExpectEnhancedCodes(m_bEnhancedCodes);
    m_bSmtpUtf8 = OffersExtension(m_strLastResponse, kKeywordSmtpUtf8);
    const std::optional<std::string_view> size =
        ExtensionParameters(m_strLastResponse, kKeywordSize);
    m_bSizeAnnounced = size.has_value();
    m_nSizeLimit = size ? SizeLimit(*size) : 0;
    return true;
}

bool CSmtpConnection::Ehlo(const std::string& name, const SmtpSettings& settings)
{
    if (!SendEhlo(name))
        return false;
    // A login on a plain connection goes encrypted when the server offers it (RFC 3207): the
    // password must not cross the wire in clear where it need not.
    const bool login = settings.login == SmtpLoginMode::AuthLogin ||
                       settings.login == SmtpLoginMode::AuthLoginPlain;
    if (login && m_tlsMode == TlsMode::None &&
        OffersExtension(m_strLastResponse, kKeywordStartTls) && !UpgradeForLogin())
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

bool CSmtpConnection::SaslLogin(const SmtpSettings& settings)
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

bool CSmtpConnection::Authenticate(ISaslMechanism& mechanism, std::string_view secret)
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

bool CSmtpConnection::AuthLoginPlain(const std::string& user, const std::string& password)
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

bool CSmtpConnection::SendMessage(CMailMessage& message)
{
    return CountedTransaction(
        [&]
        {
            if (!SettleWindow())
                return false;
            return m_bPipelining ? SendGroup(message, nullptr) : SendLockStep(message);
        });
}

bool CSmtpConnection::SendMessage(CMailMessage& message, const CMailMessage* next)
{
    return CountedTransaction([&] { return SendGroup(message, next); });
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

namespace
{

int RecipientCount(const CMailMessage& message)
{
    int count = 0;
    for (const int kind : kRecipientKinds)
        count += message.GetRecipientCount(kind);
    return count;
}

} // namespace

std::string CSmtpConnection::MessageAddressFault(const CMailMessage& message, bool& utf8) const
{
    utf8 = false;
    std::vector<const CMailAddress*> addresses = {&message.m_from};
    for (const int kind : kRecipientKinds)
        for (int i = 0; i < message.GetRecipientCount(kind); ++i)
            addresses.push_back(message.GetRecipient(i, kind));
    // The header block carries the Reply-To address too (RFC 6531 section 3.4).
    if (!message.m_replyTo.m_strAddress.empty())
        addresses.push_back(&message.m_replyTo);
    for (const CMailAddress* address : addresses)
    {
        // ASCII addresses are judged at their own command, as they always have been.
        if (address == nullptr || IsAsciiText(address->m_strAddress))
            continue;
        std::string wire;
        const std::string fault = EnvelopeAddressFault(address->m_strAddress, m_bSmtpUtf8, wire);
        if (!fault.empty())
            return fault;
        utf8 = utf8 || !IsAsciiText(wire);
    }
    return {};
}

std::string CSmtpConnection::EnvelopeCommands(const CMailMessage& message, std::uint64_t size,
                                              std::string& group, int& recipients) const
{
    group.clear();
    recipients = 0;
    bool utf8 = false;
    std::string wire;
    std::string fault = MessageAddressFault(message, utf8);
    if (fault.empty())
        fault = EnvelopeAddressFault(message.m_from.m_strAddress, m_bSmtpUtf8, wire);
    if (!fault.empty())
        return fault;
    group = "MAIL FROM:<" + wire + ">" + MailParameters(utf8, size) + "\r\n";
    for (const int kind : kRecipientKinds)
        for (int i = 0; i < message.GetRecipientCount(kind); ++i)
        {
            const CMailAddress* recipient = message.GetRecipient(i, kind);
            if (recipient == nullptr)
                return kTextNoRecipient;
            fault = EnvelopeAddressFault(recipient->m_strAddress, m_bSmtpUtf8, wire);
            if (!fault.empty())
                return fault;
            group += "RCPT TO:<" + wire + ">\r\n";
            ++recipients;
        }
    return recipients == 0 ? kTextNoRecipient : std::string();
}

std::string CSmtpConnection::EnvelopeGroup(const CMailMessage& message, std::uint64_t size)
{
    std::string group;
    int recipients = 0;
    return EnvelopeCommands(message, size, group, recipients).empty() ? group + "DATA\r\n"
                                                                      : std::string();
}

bool CSmtpConnection::SendGroup(CMailMessage& message, const CMailMessage* next)
{
    if (!m_bPipelining)
        return SendLockStep(message);
    m_bCancelled = false;
    // 1. The envelope: on its way since the previous message's mark, or now as one group.
    // A message without recipients, or with an address that may not be sent, takes the
    // lock-step path, whose checks name the fault as they always have.
    int recipients = std::exchange(m_nAheadRecipients, 0);
    if (recipients == 0)
    {
        // A message the server would refuse for its size costs no byte (RFC 1870 section 6).
        std::uint64_t size = 0;
        if (!FitsServer(message, size))
            return false;
        const std::string group = EnvelopeGroup(message, size);
        recipients = RecipientCount(message);
        if (group.empty() || recipients == 0)
            return SendLockStep(message);
        if (!SendCommand(group))
        {
            m_bSilentAtMail = true;
            return false;
        }
    }
    if (!ReadEnvelopeReplies(recipients))
        return false;

    // 2. The message text, as in lock-step.
    m_strOutbox.clear();
    m_bDataAtLineStart = false;
    if (!WalkMessage(message, [this](const std::string& piece) { return SendData(piece); }))
    {
        m_strOutbox.clear();
        return false;
    }

    // 3. The mark, with the next envelope behind it (RFC 2920 section 3.1: the message text
    // may open a group). It counts as on its way from here, so that any end of the
    // connection from now on drops it rather than saying QUIT into its message text.
    // A next message too large for the server has no envelope sent ahead: its own call
    // refuses it without a byte.
    std::string following;
    std::uint64_t nextSize = 0;
    if (next != nullptr && SizeFits(*next, nextSize))
    {
        following = EnvelopeGroup(*next, nextSize);
        m_nAheadRecipients = following.empty() ? 0 : RecipientCount(*next);
        if (m_nAheadRecipients == 0)
            following.clear();
    }
    if (EndData(following))
        return true;
    // The verdict was not an acceptance, or never came: the next transaction may already be
    // waiting for its text, so the connection ends before another byte.
    if (m_nAheadRecipients > 0)
        Drop();
    return false;
}

std::string CSmtpConnection::MissingForWindow() const
{
    if (m_nWindow <= 1 || !m_bAskPipelining)
        return {};
    if (!m_bPipeliningOffered)
        return m_bChunking ? "PIPELINING" : "PIPELINING and CHUNKING";
    return m_bChunking ? std::string() : "CHUNKING";
}

bool CSmtpConnection::Submit(CMailMessage& message)
{
    m_bCancelled = false;
    // A message the server would refuse for its size, or with an address that may not go,
    // costs no byte (RFC 1870 section 6).
    std::uint64_t size = 0;
    if (!FitsServer(message, size))
        return false;
    int recipients = 0;
    const std::string fault = EnvelopeCommands(message, size, m_strOutbox, recipients);
    if (!fault.empty())
    {
        m_strOutbox.clear();
        m_strLastResponse = fault;
        return false;
    }
    // A server that keeps a transaction open after it failed would take the next one's
    // recipients and text into it, and a member would receive another's message: a transaction
    // written behind others, whose outcome is not known yet, starts with RSET (RFC 2920 lets it
    // go in the group; it costs a reply, not a round trip).
    const bool reset = m_window.Transactions() > 0;
    if (reset)
        m_strOutbox.insert(0, "RSET\r\n");
    // The envelope goes out with the first chunk; a chunk that fills up goes out as it does.
    int chunks = 0;
    CChunkText text(
        [&](std::string chunk)
        {
            ++chunks;
            return WriteChunk(std::move(chunk), false);
        });
    bool written = true;
    const bool walked = WalkMessage(message,
                                    [&](const std::string& piece)
                                    {
                                        written = text.Add(piece);
                                        return written;
                                    });
    if (!written)
        return false;
    if (reset && (walked || chunks > 0))
        m_window.AddReset();
    if (!walked)
    {
        m_strOutbox.clear();
        m_strLastResponse = kTextFileUnreadable;
        if (chunks == 0)
            return false;
        // Part of its text is out: RSET ends the transaction at the server, and its replies
        // are read as they come.
        m_window.AddTransaction(recipients, chunks, true, kTextFileUnreadable);
        m_window.AddReset();
        SendCommand("RSET\r\n");
        return true;
    }
    text.Finish();
    if (!WriteChunk(text.Take(), true))
        return false;
    m_window.AddTransaction(recipients, chunks + 1);
    return true;
}

bool CSmtpConnection::SettleWindow()
{
    if (m_window.Empty())
        return true;
    CTransactionWindow::Verdict verdict{};
    while (!m_window.Empty() && m_bConnected)
    {
        if (m_window.Transactions() > 0)
        {
            if (!Collect(verdict))
                return false;
            continue;
        }
        if (!ReadOwedReply() || !FitsWindow())
        {
            Drop();
            return false;
        }
        std::string cause;
        m_window.Take(m_nLastCode, m_strLastResponse, verdict, cause);
    }
    m_window.Clear();
    return m_bConnected && !SaidMoreThanOwed();
}

bool CSmtpConnection::ReadOwedReply()
{
    m_pszAwaiting = m_window.Awaiting();
    ReadReply(kCodeOk);
    // A reply that did not come whole, or came malformed, leaves the replies out of step.
    return m_lastOutcome == ReadOutcome::Complete && m_nLastCode >= 0;
}

bool CSmtpConnection::FitsWindow()
{
    if (m_window.Fits(m_nLastCode, m_strLastResponse))
        return true;
    const std::string fault = m_window.Empty()
                                  ? std::string(kTextStrayReply)
                                  : kTextMisfitReply + std::string(m_window.Awaiting()) + " (";
    m_strLastResponse = QuotedReply(fault, m_strLastResponse);
    return false;
}

bool CSmtpConnection::SaidMoreThanOwed()
{
    if (!m_bConnected || Window() <= 1 || !m_window.Empty() || !m_socket.HasBytesWaiting())
        return false;
    m_pszAwaiting = nullptr;
    ReadReply(kCodeOk);
    const bool farewell = m_nLastCode == kCodeServiceClosing;
    if (!farewell)
        m_strLastResponse = QuotedReply(kTextStrayReply, m_strLastResponse);
    Drop();
    return !farewell;
}

bool CSmtpConnection::WriteChunk(std::string chunk, bool last)
{
    m_strOutbox += "BDAT " + std::to_string(chunk.size()) + (last ? " LAST\r\n" : "\r\n");
    // A small chunk goes out with its command in one write; a large one after it.
    bool sent = false;
    if (chunk.size() <= kCoalesceBytes)
    {
        m_strOutbox += chunk;
        sent = SendText(m_strOutbox);
    }
    else
        sent = SendText(m_strOutbox) && SendText(chunk);
    m_strOutbox.clear();
    return sent;
}

bool CSmtpConnection::Collect(CTransactionWindow::Verdict& verdict)
{
    // After an abort the verdicts of the messages in flight are still waited for a little, all
    // of them together: the server may be taking them (see EndData).
    if (!m_windowCancel)
        m_windowCancel = WithGrace(m_cancel, std::min(kEndOfDataAbortGraceMs, m_nTimeoutMs));
    m_socket.SetCancelCheck(m_windowCancel);
    bool decided = false;
    std::string cause;
    std::string nestedMail; // the 503 to the MAIL of the transaction under way
    while (!decided && !m_window.Empty())
    {
        const std::string_view awaiting = m_window.Awaiting();
        if (!ReadOwedReply())
            break;
        if (m_window.RefusesChunking(m_nLastCode))
        {
            // The chunk's octets were read as commands, each answered: the replies cannot be
            // told apart any more. The message goes again, and the connection's later ones
            // with DATA.
            m_bChunkingRefused = true;
            decided = true;
            verdict = CTransactionWindow::Verdict::Again;
            cause = QuotedReply(kTextChunkingRefused, m_strLastResponse);
            Drop();
            break;
        }
        if (!FitsWindow())
            break;
        if (awaiting == kAwaitingMail && m_nLastCode == kCodeBadSequence)
            nestedMail = m_strLastResponse;
        decided = m_window.Take(m_nLastCode, m_strLastResponse, verdict, cause);
        if (m_nLastCode == kCodeServiceClosing)
        {
            // The server closes the connection: the oldest transaction takes the reply, and
            // nothing after it was taken.
            decided = true;
            verdict = CTransactionWindow::Verdict::Refused;
            cause = m_strLastResponse;
            Drop();
        }
    }
    m_socket.SetCancelCheck(m_cancel);
    // A reply beyond the last one owed shows the replies out of step with the commands: the
    // verdict just drawn may rest on another command's reply.
    if (!decided || SaidMoreThanOwed())
    {
        Drop();
        return false;
    }
    // A transaction that goes again for a MAIL that found another one open says so.
    m_strLastResponse =
        cause.empty() && verdict == CTransactionWindow::Verdict::Again ? nestedMail : cause;
    // A transaction that was not taken may have left the server's state open; the
    // transactions written from now on start after RSET.
    if (verdict != CTransactionWindow::Verdict::Accepted && m_bConnected)
    {
        m_window.AddReset();
        SendCommand("RSET\r\n");
    }
    return true;
}

bool CSmtpConnection::ReadEnvelopeReplies(int recipients)
{
    // RFC 2920 section 3.2: the replies come in the order of the commands. Every one is read,
    // so the connection stays in step; the first refusal is what the log shows.
    std::string refusal;
    const int dataReply = recipients + 1;
    for (int i = 0; i <= dataReply; ++i)
    {
        const bool isData = i == dataReply;
        m_pszAwaiting = isData ? kAwaitingData : (i == 0 ? kAwaitingMail : kAwaitingRcpt);
        bool accepted = ReadReply(isData ? kCodeStartInput : kCodeOk);
        if (!accepted && i > 0 && !isData && m_nLastCode == kCodeWillForward)
            accepted = true;
        if (m_lastOutcome != ReadOutcome::Complete || !m_bConnected)
        {
            // The connection ended or an abort cut the wait: nothing more can be read.
            if (!m_bCancelled && !refusal.empty())
                m_strLastResponse = refusal;
            if (m_bConnected)
                Drop();
            return false;
        }
        if (!accepted && refusal.empty())
            refusal = m_strLastResponse;
        // RFC 2920 section 3.1: a server may take DATA although a command before it was
        // refused. No message may be completed for a refused transaction, and no text could
        // end it without one: the connection ends instead.
        if (isData && accepted && !refusal.empty())
            Drop();
    }
    if (refusal.empty())
        return true;
    m_strLastResponse = refusal;
    return false;
}

void CSmtpConnection::Drop()
{
    m_nAheadRecipients = 0;
    m_window.Clear();
    m_bConnected = false;
    m_strOutbox.clear();
    m_socket.Close();
}

bool CSmtpConnection::SendLockStep(CMailMessage& message)
{
    m_bCancelled = false;
    // An address that is not ASCII is judged before the first command: whether the transaction
    // asks for SMTPUTF8 depends on all of them, and nothing is sent for a member that cannot be
    // reached.
    bool utf8 = false;
    const std::string fault = MessageAddressFault(message, utf8);
    if (!fault.empty())
    {
        m_strLastResponse = fault;
        return false;
    }
    // A message the server would refuse for its size costs no byte (RFC 1870 section 6).
    std::uint64_t size = 0;
    if (!FitsServer(message, size))
        return false;
    if (!MailFrom(message.m_from.m_strAddress, utf8, size))
        return false;
    for (const int kind : kRecipientKinds)
    {
        for (int i = 0; i < message.GetRecipientCount(kind); ++i)
        {
            const CMailAddress* recipient = message.GetRecipient(i, kind);
            if (recipient == nullptr || !RcptTo(recipient->m_strAddress))
                return false;
        }
    }
    if (!StartData())
        return false;
    // Header block, empty line, then the single body or the part walk, in pieces.
    if (!WalkMessage(message, [this](const std::string& piece) { return SendData(piece); }))
    {
        m_strOutbox.clear(); // nothing more of a failed message reaches the server
        return false;
    }
    return EndData();
}

bool CSmtpConnection::EnvelopeAddress(const std::string& address, std::string& wire)
{
    const std::string fault = EnvelopeAddressFault(address, m_bSmtpUtf8, wire);
    if (fault.empty())
        return true;
    m_strLastResponse = fault;
    return false;
}

bool CSmtpConnection::MailFrom(const std::string& address, bool smtpUtf8, std::uint64_t size)
{
    std::string wire;
    if (!EnvelopeAddress(address, wire))
        return false;
    if (!SendCommand("MAIL FROM:<" + wire + ">" + MailParameters(smtpUtf8, size) + "\r\n"))
    {
        m_bSilentAtMail = true;
        return false;
    }
    m_pszAwaiting = kAwaitingMail;
    return ReadReply(kCodeOk);
}

std::string CSmtpConnection::MailParameters(bool smtpUtf8, std::uint64_t size)
{
    std::string parameters;
    if (size > 0)
        parameters += kParameterSize + std::to_string(size);
    if (smtpUtf8)
        parameters += kParameterSmtpUtf8;
    return parameters;
}

bool CSmtpConnection::SizeFits(const CMailMessage& message, std::uint64_t& size) const
{
    size = 0;
    // A message whose file cannot be read is left to fail as it is sent.
    if (!m_bSizeAnnounced || !MessageSize(message, size))
        return true;
    return m_nSizeLimit == 0 || size <= m_nSizeLimit;
}

bool CSmtpConnection::FitsServer(const CMailMessage& message, std::uint64_t& size)
{
    if (SizeFits(message, size))
        return true;
    char detail[128];
    std::snprintf(detail, sizeof detail, kTextTooLargeDetail, static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(m_nSizeLimit));
    m_strLastResponse = std::string(kSmtpTextTooLarge) + detail;
    return false;
}

bool CSmtpConnection::RcptTo(const std::string& address)
{
    std::string wire;
    if (!EnvelopeAddress(address, wire) || !SendCommand("RCPT TO:<" + wire + ">\r\n"))
        return false;
    m_pszAwaiting = kAwaitingRcpt;
    return ReadReply(kCodeOk) || m_nLastCode == kCodeWillForward;
}

bool CSmtpConnection::StartData()
{
    m_strOutbox.clear();
    m_bDataAtLineStart = false;
    m_pszAwaiting = kAwaitingData;
    return SendCommand("DATA\r\n") && ReadReply(kCodeStartInput);
}

bool CSmtpConnection::SendData(std::string_view piece)
{
    if (!piece.empty())
        m_bDataAtLineStart = piece.size() >= 2 ? piece.substr(piece.size() - 2) == "\r\n"
                                               : (m_bDataAtLineStart && piece == "\n");
    // Small pieces (header, empty line, short parts) go out together in one segment; large
    // ones are streamed as they are, so a message is never held whole in memory.
    if (m_strOutbox.size() + piece.size() <= kCoalesceBytes)
    {
        m_strOutbox.append(piece);
        return true;
    }
    return FlushData() &&
           (piece.size() <= kCoalesceBytes ? (m_strOutbox.append(piece), true) : SendText(piece));
}

bool CSmtpConnection::FlushData()
{
    const bool sent = m_strOutbox.empty() || SendText(m_strOutbox);
    m_strOutbox.clear();
    return sent;
}

bool CSmtpConnection::EndData(std::string_view following)
{
    // RFC 5321 section 4.1.1.4: the data ends with a line holding only "."; the CR LF before
    // it ends the last text line, so a text that already ends with one gets no extra blank line.
    m_strOutbox.append(m_bDataAtLineStart ? ".\r\n" : "\r\n.\r\n");
    m_strOutbox.append(following);
    // Once the mark is on its way the server may take the message (RFC 1047): cutting the wait
    // for its verdict at once would leave a delivered member pending, and a restart would send
    // it a second copy. An abort therefore waits a little for the verdict.
    m_socket.SetCancelCheck(WithGrace(m_cancel, std::min(kEndOfDataAbortGraceMs, m_nTimeoutMs)));
    m_pszAwaiting = kAwaitingEnd;
    const bool accepted = FlushData() && ReadReply(kCodeOk);
    m_socket.SetCancelCheck(m_cancel);
    return accepted;
}

bool CSmtpConnection::SendCommand(const std::string& command)
{
    return SendText(command);
}

bool CSmtpConnection::SendFailed(platform::SocketStop why)
{
    m_strLastResponse =
        why == platform::SocketStop::TimedOut ? kTextSendTimedOut : kTextConnectionLost;
    m_bConnected = false;
    return false;
}
