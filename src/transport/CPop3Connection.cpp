#include "transport/CPop3Connection.h"

#include <cctype>

#include "transport/CSecretText.h"

namespace
{

// Reply collection for POP3: a 1000-byte start (RFC 1939 caps a response line at 512 bytes),
// 4096-byte growth, CR LF ends a reply, readiness checked every 100 ms at most.
constexpr std::size_t kReplyStartCapacity = 1000;
constexpr std::size_t kReplyGrowthStep = 4096;
constexpr unsigned kReplyPollMs = 100;

constexpr const char* kTextTooLong = "Reply too long";
constexpr const char* kTextInvalidLogin = "Invalid user name or password text";
constexpr const char* kTextUnknownTls = "Unknown TLS setting";
constexpr const char* kTextHandshakeFailed = "TLS handshake failed: ";
constexpr const char* kTextStlsRefused = "STLS refused: ";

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
    params.terminator = "\r\n";
    params.idleTimeoutMs = m_nTimeoutMs;
    params.pollIntervalMs = kReplyPollMs;
    ReadResult reply = m_socket.ReadUntil(params);
    if (reply.outcome == ReadOutcome::tooLong)
    {
        m_strLastResponse = kTextTooLong;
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
        return false;
    if (!m_socket.Connect(server, port, m_nTimeoutMs) || !m_socket.SetSendTimeout(m_nTimeoutMs))
    {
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
    bool ok = m_socket.Send("USER " + user + "\r\n") && ReadLine();
    if (ok)
    {
        CSecretText command("PASS " + password, "\r\n");
        ok = m_socket.Send(command.View()) && ReadLine();
    }
    return ok || FailLogin();
}

bool CPop3Connection::FailLogin(const std::string& cause)
{
    Quit();
    if (!cause.empty())
        m_strLastResponse = cause;
    return false;
}

bool CPop3Connection::StartTls()
{
    std::string error;
    if (m_socket.StartTls(m_tlsOptions, error))
        return true;
    // The server's side of the session is unknown now: not even QUIT is sent.
    m_bConnected = false;
    m_socket.Close();
    m_strLastResponse = kTextHandshakeFailed + error;
    return false;
}

bool CPop3Connection::UpgradeToTls()
{
    if (!m_socket.Send("STLS\r\n"))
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
