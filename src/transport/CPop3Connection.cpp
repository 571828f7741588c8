#include "transport/CPop3Connection.h"

#include "transport/CSecretText.h"
#include "transport/Pop3Reply.h"

namespace
{

// Reply collection for POP3: a 1000-byte start (RFC 1939 caps a response line at 512 bytes),
// readiness checked every 100 ms at most.
constexpr std::size_t kReplyStartCapacity = 1000;
constexpr unsigned kReplyPollMs = 100;

constexpr const char* kTextTooLong = "Reply too long";
constexpr const char* kTextInvalidLogin = "Invalid user name or password text";
constexpr const char* kTextUnknownTls = "Unknown TLS setting";
constexpr const char* kTextStlsRefused = "STLS refused: ";
constexpr const char* kTextTimedOut = "Connection timed out";
constexpr const char* kTextNoConnection = "No connection to server";
constexpr const char* kTextSendFailed = "Connection lost while sending";

// USER and PASS carry their argument up to the line end: a line break would add a command.
bool HasLineBreak(const std::string& text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

} // namespace

CPop3Connection::~CPop3Connection()
{
    if (m_bConnected)
        Quit();
    m_socket.Close();
}

bool CPop3Connection::ReadLine()
{
    // Every line end completes a POP3 reply: the collector needs no rule of the protocol's.
    ReadResult reply = CollectReply(kReplyStartCapacity, kReplyPollMs, {});
    if (reply.outcome == ReadOutcome::Cancelled)
        return Cancelled();
    if (reply.outcome == ReadOutcome::TooLong)
    {
        m_strLastResponse = kTextTooLong;
        return false;
    }
    if (reply.outcome == ReadOutcome::TimedOut && reply.text.empty())
    {
        m_strLastResponse = kTextTimedOut;
        return false;
    }
    if (reply.outcome == ReadOutcome::Complete && IsPositivePop3Reply(reply.text))
        return true;
    m_strLastResponse = std::move(reply.text);
    if (reply.outcome == ReadOutcome::Closed)
        AddStreamNote(m_strLastResponse);
    return false;
}

bool CPop3Connection::Login(const PopSettings& settings)
{
    m_bCancelled = false;
    m_nTimeoutMs = settings.timeoutMs;
    m_tlsMode = settings.tls;
    m_tlsOptions =
        TlsOptionsFor(settings.server, settings.tlsVerify, settings.tlsCaFile, m_nTimeoutMs);
    Entering(SessionStep::Login);
    if (HasLineBreak(settings.user) || HasLineBreak(settings.password))
    {
        m_strLastResponse = kTextInvalidLogin;
        return false;
    }
    // Settings that ask for an encryption this program does not know never log in in clear.
    if (m_tlsMode == TlsMode::Unknown)
    {
        Entering(SessionStep::Connect);
        m_strLastResponse = kTextUnknownTls;
        return false;
    }
    if (!OpenSession(settings.server, settings.port))
        return false;
    Entering(SessionStep::Login);
    bool ok = SendText("USER " + settings.user + "\r\n") && ReadLine();
    if (ok)
    {
        // The refusal goes into the run log: a server that echoes the password must not put
        // it there.
        ScrubInReplies(settings.password);
        CSecretText command("PASS " + settings.password, "\r\n");
        ok = SendText(command.View()) && ReadLine();
    }
    if (ok)
        Entering(SessionStep::Open);
    return ok || Fail();
}

std::string CPop3Connection::NoConnectionText() const
{
    return kTextNoConnection;
}

bool CPop3Connection::SendFailed(platform::SocketStop)
{
    m_strLastResponse = kTextSendFailed;
    return false;
}

bool CPop3Connection::RequestTls()
{
    Entering(SessionStep::TlsRequest);
    if (!SendText("STLS\r\n"))
        return Fail();
    if (!ReadLine())
        return Fail(kTextStlsRefused + m_strLastResponse);
    return true;
}

bool CPop3Connection::Quit()
{
    bool result = false;
    if (m_bConnected)
    {
        m_socket.Send("QUIT\r\n");
        result = ReadLine();
        m_bConnected = false;
    }
    m_socket.Close();
    return result;
}
