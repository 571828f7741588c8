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
    if (!m_socket.Create())
        return false;
    if (!m_socket.Connect(server, port, m_nTimeoutMs) || !m_socket.SetSendTimeout(m_nTimeoutMs))
    {
        m_socket.Close();
        return false;
    }
    m_bConnected = true;

    bool ok = ReadLine() && m_socket.Send("USER " + user + "\r\n") && ReadLine();
    if (ok)
    {
        CSecretText command("PASS " + password, "\r\n");
        ok = m_socket.Send(command.View()) && ReadLine();
    }
    if (!ok)
    {
        Quit();
        return false;
    }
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
