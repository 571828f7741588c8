#include "transport/CSmtpConnection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "mime/CBase64Codec.h"
#include "mime/CMailMessage.h"
#include "mime/MessageWalk.h"
#include "transport/CSecretText.h"

namespace
{

// Reply collection for SMTP: a 256-byte start (room for a typical reply), 4096-byte growth,
// readiness checked every 50 ms at most.
constexpr std::size_t kReplyStartCapacity = 256;
constexpr std::size_t kReplyGrowthStep = 4096;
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
// RFC 5321 section 3.4: "User not local; will forward" accepts the recipient.
constexpr int kCodeWillForward = 251;

// After the end-of-data mark an abort still waits this long for the server's verdict: a
// verdict usually comes within a second or two, and ten seconds cover a slow content check
// without holding the abort for a whole time-out.
constexpr unsigned kEndOfDataAbortGraceMs = 10000;

constexpr const char* kTextTooLong = "Reply too long";
constexpr const char* kTextMixedCodes = "Reply lines with different codes: ";
constexpr const char* kReplyLineSeparator = " / ";
constexpr const char* kTextSendTimedOut = "Send timed out";
constexpr const char* kTextConnectionLost = "Connection lost while sending";
constexpr const char* kTextCancelled = "Abort requested";
constexpr const char* kTextNoLoginStep = "AUTH 3 has no login step";
constexpr const char* kTextHandshakeFailed = "TLS handshake failed: ";
constexpr const char* kTextNoStartTls = "STARTTLS not offered";
constexpr const char* kTextStartTlsRefused = "STARTTLS refused: ";
constexpr std::string_view kKeywordStartTls = "STARTTLS";
constexpr const char* kTextInvalidAddress = "Invalid address: ";
constexpr const char* kTextInvalidLogin = "Invalid user name or password text";
constexpr const char* kPromptUser = "Username:";
constexpr const char* kPromptPassword = "Password:";
constexpr const char* kFallbackGreetingName = "localhost";

// Everything a reply line's first three characters can say: its code, or -1.
int ReplyCode(std::string_view line)
{
    if (line.size() < 3)
        return -1;
    int code = 0;
    for (int i = 0; i < 3; ++i)
    {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// RFC 5321 section 4.2.1: every line of a multi-line reply but the last has a hyphen after
// its code, so a reply whose last line has one is still on its way.
bool IsWholeReply(std::string_view reply)
{
    const std::size_t start = reply.rfind("\r\n");
    const std::string_view last = start == std::string_view::npos ? reply : reply.substr(start + 2);
    return !(last.size() >= 4 && ReplyCode(last) >= 0 && last[3] == '-');
}

// RFC 5321 section 4.1.1.1: each line of the EHLO reply after the first names one extension,
// its keyword compared without regard to letter case.
bool OffersStartTls(std::string_view reply)
{
    auto equalsKeyword = [](std::string_view word)
    {
        return word.size() == kKeywordStartTls.size() &&
               std::equal(word.begin(), word.end(), kKeywordStartTls.begin(),
                          [](char a, char b)
                          { return (a >= 'a' && a <= 'z' ? char(a - 'a' + 'A') : a) == b; });
    };
    std::size_t start = 0;
    while (start <= reply.size())
    {
        const std::size_t end = std::min(reply.find("\r\n", start), reply.size());
        const std::string_view line = reply.substr(start, end - start);
        if (line.size() > 4)
        {
            const std::string_view rest = line.substr(4);
            if (equalsKeyword(rest.substr(0, rest.find(' '))))
                return true;
        }
        start = end + 2;
    }
    return false;
}

// The prompt of a 334 reply: the reply without its code and the blank after it.
std::string PromptOf(const std::string& reply)
{
    return reply.size() < 4 ? std::string() : reply.substr(4);
}

// A host name fit for HELO/EHLO (RFC 5321 section 4.1.2 Domain): letters, digits, '-', '.'.
bool IsPlainDomain(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](char c)
                                        {
                                            return (c >= 'a' && c <= 'z') ||
                                                   (c >= 'A' && c <= 'Z') ||
                                                   (c >= '0' && c <= '9') || c == '-' || c == '.';
                                        });
}

// Control characters or angle brackets would break out of "<...>" or the command line.
bool IsSafeEnvelopeAddress(const std::string& address)
{
    return std::none_of(address.begin(), address.end(),
                        [](char c)
                        {
                            const auto byte = static_cast<unsigned char>(c);
                            return byte < 0x20 || byte == 0x7F || c == '<' || c == '>';
                        });
}

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// The address for a log line, control characters shown as \xNN.
std::string PrintableAddress(const std::string& address)
{
    std::string shown;
    for (char c : address)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
        else
            shown += c;
    }
    return shown;
}

// The prompt of a 334 reply, base64-decoded; bytes compared as they are.
std::string DecodedPrompt(CBase64Codec& codec, const std::string& reply)
{
    const std::string prompt = PromptOf(reply);
    codec.Decode(reinterpret_cast<const unsigned char*>(prompt.data()),
                 static_cast<std::uint32_t>(prompt.size()));
    return std::string(reinterpret_cast<const char*>(codec.GetDecoded()), codec.GetDecodedLength());
}

std::string EncodedAnswer(CBase64Codec& codec, const std::string& text)
{
    codec.Encode(reinterpret_cast<const unsigned char*>(text.data()),
                 static_cast<std::uint32_t>(text.size()));
    return std::string(codec.GetEncoded(), codec.GetEncodedLength());
}

unsigned SecondsToMs(int seconds)
{
    constexpr int kMaxSeconds = static_cast<int>(std::numeric_limits<unsigned>::max() / 1000);
    return static_cast<unsigned>(std::clamp(seconds, 0, kMaxSeconds)) * 1000u;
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

CSmtpConnection::~CSmtpConnection()
{
    if (m_bConnected)
        QuitAndWait();
    m_socket.Close();
}

std::string CSmtpConnection::Open(const ListInfo& list)
{
    m_nTimeoutMs = SecondsToMs(list.m_nSmtpTimeout);
    const SmtpLoginMode mode = LoginModeFromAuth(list.m_nSmtpAuth);
    m_strLastResponse.clear();
    m_bCancelled = false;
    m_tlsMode = TlsModeFromSetting(list.m_nSmtpTls);
    m_tlsOptions = SmtpTlsOptions(list, m_nTimeoutMs);
    // A list that asks for an encryption this program does not know never sends in clear.
    if (m_tlsMode == TlsMode::unknown)
        return UnknownTlsSettingText(list.m_nSmtpTls) + " ";
    if (Connect(list.m_strSmtpServer, mode, list.m_strSmtpUser, list.m_strSmtpPass,
                list.m_nSmtpPort))
        return {};
    return m_strLastResponse + " ";
}

bool CSmtpConnection::Close()
{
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
    if (m_bConnected)
    {
        result = m_socket.Send("QUIT\r\n") && ReadReply(kCodeClosing);
        m_bConnected = false;
    }
    m_socket.Close();
    return result;
}

bool CSmtpConnection::ReadReply(int expectedCode)
{
    ReadParams params;
    params.startCapacity = kReplyStartCapacity;
    params.growthStep = kReplyGrowthStep;
    params.idleTimeoutMs = m_nTimeoutMs;
    params.deadlineMs = CLineSocket::ReplyDeadlineMs(m_nTimeoutMs);
    params.pollIntervalMs = kReplyPollMs;
    params.isComplete = IsWholeReply;
    ReadResult reply = m_socket.ReadUntil(params);
    m_lastOutcome = reply.outcome;
    m_nLastCode = -1;
    if (reply.outcome == ReadOutcome::cancelled)
        return Cancelled();
    if (reply.outcome == ReadOutcome::tooLong)
    {
        m_strLastResponse = kTextTooLong;
        return false;
    }
    if (reply.outcome != ReadOutcome::complete)
    {
        m_strLastResponse = std::move(reply.text);
        return false;
    }

    // RFC 5321 section 4.2.1: the last line ends the reply and every line carries the same
    // code. Judging by any other line would take "250-Thanks" before "554 rejected" as
    // acceptance.
    const std::size_t lastStart = [&reply]
    {
        const std::size_t end = reply.text.rfind("\r\n");
        return end == std::string::npos ? 0 : end + 2;
    }();
    const int code = ReplyCode(std::string_view(reply.text).substr(lastStart));
    bool sameCodes = true;
    for (std::size_t start = 0; start < lastStart;)
    {
        const std::size_t end = reply.text.find("\r\n", start);
        sameCodes =
            sameCodes && ReplyCode(std::string_view(reply.text).substr(start, end - start)) == code;
        start = end + 2;
    }
    if (!sameCodes)
    {
        std::string shown = kTextMixedCodes;
        for (std::size_t start = 0;;)
        {
            const std::size_t end = reply.text.find("\r\n", start);
            shown += reply.text.substr(start, end - start);
            if (end == std::string::npos)
                break;
            shown += kReplyLineSeparator;
            start = end + 2;
        }
        m_strLastResponse = std::move(shown);
        return false;
    }
    m_nLastCode = code;
    if (code == expectedCode)
    {
        m_strLastResponse = std::move(reply.text); // whole: the EHLO keywords are read from it
        return true;
    }
    m_strLastResponse = reply.text.substr(lastStart);
    return false;
}

bool CSmtpConnection::Cancelled()
{
    m_bCancelled = true;
    // Whatever the server was saying is cut off: no QUIT is sent into the middle of it.
    m_bConnected = false;
    m_strLastResponse = kTextCancelled;
    return false;
}

bool CSmtpConnection::Connect(const std::string& server, SmtpLoginMode loginMode,
                              const std::string& user, const std::string& password, int port)
{
    if (!m_socket.Create())
        return false;
    // A server that never completes the handshake or stops reading must not hold the run.
    if (!m_socket.Connect(server, port, m_nTimeoutMs) || !m_socket.SetSendTimeout(m_nTimeoutMs))
    {
        const bool cancelled = m_socket.LastStop() == platform::SocketStop::cancelled;
        m_socket.Close();
        return cancelled ? Cancelled() : false;
    }
    m_bConnected = true;

    if (m_tlsMode == TlsMode::implicit && !StartTls())
        return false;
    if (!ReadReply(kCodeReady))
        return FailConnect();
    if (m_strGreetingName == "auto")
        ResolveGreetingName();
    if (m_tlsMode == TlsMode::upgrade && !UpgradeToTls())
        return false;
    // An encrypted connection is always greeted with EHLO, whatever the login mode.
    const bool greeted = loginMode == SmtpLoginMode::none && m_tlsMode == TlsMode::none
                             ? Helo(m_strGreetingName)
                             : Ehlo(m_strGreetingName, user, password, loginMode);
    if (!greeted)
        return FailConnect();
    // extendedHello has no login step of its own: such an attempt always ends here.
    if (loginMode == SmtpLoginMode::extendedHello)
        return FailConnect(kTextNoLoginStep);
    return true;
}

bool CSmtpConnection::FailConnect(const std::string& cause)
{
    // The reply that ended the attempt (a refused greeting or login) is what the log must
    // show, not the server's answer to QUIT.
    std::string reason = cause.empty() ? m_strLastResponse : cause;
    QuitAndWait();
    m_strLastResponse = std::move(reason);
    return false;
}

bool CSmtpConnection::StartTls()
{
    std::string error;
    if (m_socket.StartTls(m_tlsOptions, error))
        return true;
    // The server's side of the session is unknown now: not even QUIT is sent.
    m_bConnected = false;
    const bool cancelled = m_socket.LastStop() == platform::SocketStop::cancelled;
    m_socket.Close();
    if (cancelled)
        return Cancelled();
    m_strLastResponse = kTextHandshakeFailed + error;
    return false;
}

bool CSmtpConnection::UpgradeToTls()
{
    if (!SendEhlo(m_strGreetingName))
        return FailConnect();
    // Without STARTTLS the login would cross the wire in clear: the list requires TLS.
    if (!OffersStartTls(m_strLastResponse))
        return FailConnect(kTextNoStartTls);
    if (!SendCommand("STARTTLS\r\n"))
        return FailConnect();
    if (!ReadReply(kCodeReady))
        return FailConnect(m_lastOutcome == ReadOutcome::complete
                               ? kTextStartTlsRefused + m_strLastResponse
                               : std::string());
    // Whatever the server said in clear is forgotten: the caller greets again (RFC 3207
    // section 4.2).
    return StartTls();
}

void CSmtpConnection::ResolveGreetingName()
{
    std::string name = platform::LocalHostName();
    // RFC 5321 section 4.1.4: without a usable name, the address literal of this end.
    if (!IsPlainDomain(name))
    {
        const std::string address = m_socket.LocalAddress();
        name = address.empty() ? kFallbackGreetingName : "[" + address + "]";
    }
    m_strGreetingName = name;
}

bool CSmtpConnection::Helo(const std::string& name)
{
    return SendCommand("HELO " + name + "\r\n") && ReadReply(kCodeOk);
}

bool CSmtpConnection::SendEhlo(const std::string& name)
{
    return SendCommand("EHLO " + name + "\r\n") && ReadReply(kCodeOk);
}

bool CSmtpConnection::Ehlo(const std::string& name, const std::string& user,
                           const std::string& password, SmtpLoginMode loginMode)
{
    if (!SendEhlo(name))
        return false;
    switch (loginMode)
    {
    case SmtpLoginMode::authLogin:
        return AuthLogin(user, password);
    case SmtpLoginMode::authLoginPlain:
        return AuthLoginPlain(user, password);
    default:
        return true;
    }
}

bool CSmtpConnection::AuthLogin(const std::string& user, const std::string& password)
{
    if (!SendCommand("AUTH LOGIN\r\n") || !ReadReply(kCodeAuthPrompt))
        return false;
    CBase64Codec codec;
    if (DecodedPrompt(codec, m_strLastResponse) != kPromptUser)
        return false;
    if (!SendCommand(EncodedAnswer(codec, user) + "\r\n") || !ReadReply(kCodeAuthPrompt))
        return false;
    if (DecodedPrompt(codec, m_strLastResponse) != kPromptPassword)
        return false;

    CSecretText answer(EncodedAnswer(codec, password), "\r\n");
    // Overwrite the codec's copy of the encoded password with a harmless text of the same size.
    EncodedAnswer(codec, std::string(password.size(), '\0'));
    const bool accepted = SendText(answer.View()) && ReadReply(kCodeAuthOk);
    // A server that echoes the credential must not put it into the run log.
    ScrubSecret(password);
    ScrubSecret(answer.Secret());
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
    CSecretText answer(password, "\r\n");
    const bool accepted = SendText(answer.View()) && ReadReply(kCodeAuthOk);
    ScrubSecret(password);
    return accepted;
}

void CSmtpConnection::ScrubSecret(std::string_view secret)
{
    if (secret.empty())
        return;
    for (std::size_t pos = m_strLastResponse.find(secret); pos != std::string::npos;
         pos = m_strLastResponse.find(secret, pos))
        m_strLastResponse.replace(pos, secret.size(), "***");
}

bool CSmtpConnection::SendMessage(CMailMessage& message)
{
    m_bCancelled = false;
    if (!MailFrom(message.m_from.m_strAddress))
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

bool CSmtpConnection::CheckEnvelopeAddress(const std::string& address)
{
    if (IsSafeEnvelopeAddress(address))
        return true;
    m_strLastResponse = kTextInvalidAddress + PrintableAddress(address);
    return false;
}

bool CSmtpConnection::MailFrom(const std::string& address)
{
    return CheckEnvelopeAddress(address) && SendCommand("MAIL FROM:<" + address + ">\r\n") &&
           ReadReply(kCodeOk);
}

bool CSmtpConnection::RcptTo(const std::string& address)
{
    if (!CheckEnvelopeAddress(address) || !SendCommand("RCPT TO:<" + address + ">\r\n"))
        return false;
    return ReadReply(kCodeOk) || m_nLastCode == kCodeWillForward;
}

bool CSmtpConnection::StartData()
{
    m_strOutbox.clear();
    m_bDataAtLineStart = false;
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

bool CSmtpConnection::EndData()
{
    // RFC 5321 section 4.1.1.4: the data ends with a line holding only "."; the CR LF before
    // it ends the last text line, so a text that already ends with one gets no extra blank line.
    m_strOutbox.append(m_bDataAtLineStart ? ".\r\n" : "\r\n.\r\n");
    // Once the mark is on its way the server may take the message (RFC 1047): cutting the wait
    // for its verdict at once would leave a delivered member pending, and a restart would send
    // it a second copy. An abort therefore waits a little for the verdict.
    m_socket.SetCancelCheck(WithGrace(m_cancel, std::min(kEndOfDataAbortGraceMs, m_nTimeoutMs)));
    const bool accepted = FlushData() && ReadReply(kCodeOk);
    m_socket.SetCancelCheck(m_cancel);
    return accepted;
}

bool CSmtpConnection::SendCommand(const std::string& command)
{
    return SendText(command);
}

bool CSmtpConnection::SendText(std::string_view text)
{
    if (m_socket.Send(text))
        return true;
    switch (m_socket.LastStop())
    {
    case platform::SocketStop::cancelled:
        return Cancelled();
    case platform::SocketStop::timedOut:
        m_strLastResponse = kTextSendTimedOut;
        break;
    default:
        m_strLastResponse = kTextConnectionLost;
        break;
    }
    m_bConnected = false;
    return false;
}
