#include "transport/CPop3Connection.h"

#include <cctype>

#include "transport/CSecretText.h"

namespace
{

// Reply collection for POP3: a 1000-byte start (RFC 1939 caps a response line at 512 bytes),
// 4096-byte growth, readiness checked every 100 ms at most.
constexpr std::size_t kReplyStartCapacity = 1000;
constexpr std::size_t kReplyGrowthStep = 4096;
constexpr unsigned kReplyPollMs = 100;

constexpr const char* kTextTooLong = "Reply too long";
constexpr const char* kTextInvalidLogin = "Invalid user name or password text";
constexpr const char* kTextUnknownTls = "Unknown TLS setting";
constexpr const char* kTextHandshakeFailed = "TLS handshake failed: ";
constexpr const char* kTextStlsRefused = "STLS refused: ";
constexpr const char* kTextCancelled = "Abort requested";
constexpr const char* kTextTimedOut = "Connection timed out";
constexpr const char* kTextNoConnection = "No connection to server";
constexpr const char* kTextSendFailed = "Connection lost while sending";
constexpr const char* kSecretShown = "***";

bool IsPositive(const std::string& reply)
{
    static constexpr char kOk[] = "+OK";
    if (reply.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(reply[i])) != kOk[i])
            return false;
    return true;
}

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
    ReadParams params;
    params.startCapacity = kReplyStartCapacity;
    params.growthStep = kReplyGrowthStep;
    params.idleTimeoutMs = m_nTimeoutMs;
    params.deadlineMs = CLineSocket::ReplyDeadlineMs(m_nTimeoutMs);
    params.pollIntervalMs = kReplyPollMs;
    ReadResult reply = m_socket.ReadUntil(params);
    if (reply.outcome == ReadOutcome::cancelled)
    {
        // Cut off in the middle of a reply: nothing more is said on this connection.
        m_bConnected = false;
        m_strLastResponse = kTextCancelled;
        return false;
    }
    if (reply.outcome == ReadOutcome::tooLong)
    {
        m_strLastResponse = kTextTooLong;
        return false;
    }
    if (reply.outcome == ReadOutcome::timedOut && reply.text.empty())
    {
        m_strLastResponse = kTextTimedOut;
        return false;
    }
    if (reply.outcome == ReadOutcome::complete && IsPositive(reply.text))
        return true;
    m_strLastResponse = std::move(reply.text);
    return false;
}

bool CPop3Connection::Login(const std::string& server, const std::string& user,
                            const std::string& password, int port)
{
    if (HasLineBreak(user) || HasLineBreak(password))
    {
        m_strLastResponse = kTextInvalidLogin;
        return false;
    }
    // A list that asks for an encryption this program does not know never logs in in clear.
    if (m_tlsMode == TlsMode::unknown)
    {
        m_strLastResponse = kTextUnknownTls;
        return false;
    }
    if (!m_socket.Create())
    {
        m_strLastResponse = kTextNoConnection;
        return false;
    }
    if (!m_socket.Connect(server, port, m_nTimeoutMs) || !m_socket.SetSendTimeout(m_nTimeoutMs))
    {
        m_strLastResponse = m_socket.LastStop() == platform::SocketStop::cancelled
                                ? kTextCancelled
                                : kTextNoConnection;
        m_socket.Close();
        return false;
    }
    m_bConnected = true;

    if (m_tlsMode == TlsMode::implicit && !StartTls())
        return false;
    if (!ReadLine())
        return FailLogin();
    if (m_tlsMode == TlsMode::upgrade && !UpgradeToTls())
        return false;
    bool ok = SendLine("USER " + user + "\r\n") && ReadLine();
    if (ok)
    {
        CSecretText command("PASS " + password, "\r\n");
        ok = SendLine(command.View()) && ReadLine();
        // The refusal goes into the run log: a server that echoes the password must not put
        // it there.
        for (std::size_t pos = password.empty() ? std::string::npos
                                                : m_strLastResponse.find(password);
             pos != std::string::npos; pos = m_strLastResponse.find(password, pos))
            m_strLastResponse.replace(pos, password.size(), kSecretShown);
    }
    return ok || FailLogin();
}

bool CPop3Connection::SendLine(std::string_view line)
{
    if (m_socket.Send(line))
        return true;
    const bool cancelled = m_socket.LastStop() == platform::SocketStop::cancelled;
    m_strLastResponse = cancelled ? kTextCancelled : kTextSendFailed;
    if (cancelled)
        m_bConnected = false;
    return false;
}

bool CPop3Connection::FailLogin(const std::string& cause)
{
    // The refusal that ended the login is the cause, not the server's answer to QUIT.
    std::string reason = cause.empty() ? m_strLastResponse : cause;
    Quit();
    m_strLastResponse = std::move(reason);
    return false;
}

bool CPop3Connection::StartTls()
{
    std::string error;
    if (m_socket.StartTls(m_tlsOptions, error))
        return true;
    // The server's side of the session is unknown now: not even QUIT is sent.
    m_bConnected = false;
    const bool cancelled = m_socket.LastStop() == platform::SocketStop::cancelled;
    m_socket.Close();
    m_strLastResponse = cancelled ? std::string(kTextCancelled) : kTextHandshakeFailed + error;
    return false;
}

bool CPop3Connection::UpgradeToTls()
{
    if (!SendLine("STLS\r\n"))
        return FailLogin();
    if (!ReadLine())
        return FailLogin(kTextStlsRefused + m_strLastResponse);
    return StartTls();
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
