#include "transport/CMailSession.h"

namespace
{

constexpr const char* kTextCancelled = "Abort requested";
constexpr const char* kTextHandshakeFailed = "TLS handshake failed: ";
constexpr const char* kTextUnresolved = "Cannot resolve the server name ";
// What a secret is shown as where a server repeated it.
constexpr const char* kTextScrubbed = "***";

void ReplaceSecret(std::string& text, std::string_view secret)
{
    for (std::size_t pos = text.find(secret); pos != std::string::npos;
         pos = text.find(secret, pos))
        text.replace(pos, secret.size(), kTextScrubbed);
}

} // namespace

bool CMailSession::Connect(const std::string& host, int port)
{
    if (m_connector)
    {
        std::unique_ptr<platform::IByteStream> stream = m_connector();
        if (!stream)
            return false;
        m_socket.Adopt(std::move(stream));
        return m_socket.SetSendTimeout(m_nTimeoutMs);
    }
    if (!m_socket.Create())
        return false;
    // A server that never completes the handshake or stops reading must not hold the run.
    return m_socket.Connect(host, port, m_nTimeoutMs) && m_socket.SetSendTimeout(m_nTimeoutMs);
}

bool CMailSession::OpenSession(const std::string& host, int port)
{
    // A new connection logs in anew: what the last one sent goes.
    m_scrubbed.clear();
    // 1. The connection.
    Entering(SessionStep::Connect);
    if (!Connect(host, port))
    {
        const bool cancelled = m_socket.LastStop() == platform::SocketStop::Cancelled;
        const std::string unresolved = m_socket.UnresolvedReason();
        m_socket.Close();
        if (cancelled)
            return Cancelled();
        // A name that does not resolve is a setting to put right, not a server that is down.
        m_strLastResponse =
            unresolved.empty() ? NoConnectionText() : kTextUnresolved + host + ": " + unresolved;
        return false;
    }
    m_bConnected = true;

    // 2. TLS from the first byte, before the greeting.
    if (m_tlsMode == TlsMode::Implicit && !StartTls())
        return false;
    // 3. The greeting.
    Entering(SessionStep::Greeting);
    if (!ReadGreeting())
        return Fail();
    Greeted();
    // 4. The upgrade: whatever the server said in clear is forgotten afterwards.
    if (m_tlsMode == TlsMode::Upgrade)
        return RequestTls() && StartTls();
    return true;
}

bool CMailSession::StartTls()
{
    Entering(SessionStep::TlsHandshake);
    std::string error;
    if (m_socket.StartTls(m_tlsOptions, error))
        return true;
    // The server's side of the session is unknown now: not even QUIT is sent.
    m_bConnected = false;
    const bool cancelled = m_socket.LastStop() == platform::SocketStop::Cancelled;
    m_socket.Close();
    if (cancelled)
        return Cancelled();
    m_strLastResponse = kTextHandshakeFailed + error;
    return false;
}

void CMailSession::AddStreamNote(std::string& text) const
{
    const std::string note = m_socket.StopNote();
    if (note.empty())
        return;
    text = text.empty() ? note : text + " (" + note + ")";
}

bool CMailSession::SendText(std::string_view text)
{
    if (m_socket.Send(text))
        return true;
    const platform::SocketStop why = m_socket.LastStop();
    return why == platform::SocketStop::Cancelled ? Cancelled() : SendFailed(why);
}

ReadResult CMailSession::CollectReply(std::size_t startCapacity, unsigned pollIntervalMs,
                                      CReplyCollector::Rule isComplete, bool keepRest)
{
    ReadParams params;
    params.startCapacity = startCapacity;
    params.growthStep = kReplyGrowthStep;
    params.idleTimeoutMs = m_nTimeoutMs;
    params.deadlineMs = CLineSocket::ReplyDeadlineMs(m_nTimeoutMs);
    params.pollIntervalMs = pollIntervalMs;
    params.isComplete = std::move(isComplete);
    params.keepRest = keepRest;
    ReadResult reply = m_socket.ReadUntil(params);
    for (const std::unique_ptr<CSecretText>& secret : m_scrubbed)
        ReplaceSecret(reply.text, secret->Secret());
    return reply;
}

void CMailSession::ScrubInReplies(std::string_view secret)
{
    if (!secret.empty())
        m_scrubbed.push_back(
            std::make_unique<CSecretText>(std::string(secret), std::string_view()));
}

bool CMailSession::Fail(const std::string& cause)
{
    std::string reason = cause.empty() ? m_strLastResponse : cause;
    QuitAndClose();
    m_strLastResponse = std::move(reason);
    return false;
}

bool CMailSession::Cancelled()
{
    m_bCancelled = true;
    m_bConnected = false;
    m_strLastResponse = kTextCancelled;
    return false;
}
