#include "transport/CLineSocket.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "platform/Socket.h"

namespace
{

using Clock = std::chrono::steady_clock;

unsigned MillisecondsSince(Clock::time_point start)
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return static_cast<unsigned>(
        std::min<long long>(elapsed, std::numeric_limits<unsigned>::max()));
}

// Where the line end at the end of data begins (CR LF, or a bare LF), or npos without one.
std::size_t LineEndStart(std::string_view data)
{
    if (data.empty() || data.back() != '\n')
        return std::string_view::npos;
    return data.size() >= 2 && data[data.size() - 2] == '\r' ? data.size() - 2 : data.size() - 1;
}

bool HasBareLf(std::string_view text)
{
    for (std::size_t pos = text.find('\n'); pos != std::string_view::npos;
         pos = text.find('\n', pos + 1))
        if (pos == 0 || text[pos - 1] != '\r')
            return true;
    return false;
}

// The text with every bare LF made CR LF, so the protocols split lines one way only.
std::string WithCrLf(std::string_view text)
{
    std::string lines;
    lines.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            lines += '\r';
        lines += text[i];
    }
    return lines;
}

} // namespace

unsigned CLineSocket::ReplyDeadlineMs(unsigned idleTimeoutMs)
{
    constexpr unsigned kLargest = std::numeric_limits<unsigned>::max();
    return idleTimeoutMs > kLargest / kReplyDeadlineFactor ? kLargest
                                                           : idleTimeoutMs * kReplyDeadlineFactor;
}

CLineSocket::~CLineSocket()
{
    Close();
}

bool CLineSocket::Create()
{
    Close();
    m_hSocket = platform::OpenStreamSocket();
    return IsOpen();
}

bool CLineSocket::Connect(const std::string& host, int port, unsigned connectTimeoutMs)
{
    if (!IsOpen() || port < 0 || port > std::numeric_limits<std::uint16_t>::max())
        return false;
    std::uint32_t address = 0;
    if (!platform::ResolveIPv4(host, address))
        return false;
    m_lastStop = platform::SocketStop::none;
    if (platform::ConnectIPv4(m_hSocket, address, static_cast<std::uint16_t>(port),
                              connectTimeoutMs, m_cancel))
        return true;
    return Stop(IsCancelled() ? platform::SocketStop::cancelled : platform::SocketStop::closed);
}

bool CLineSocket::SetSendTimeout(unsigned timeoutMs)
{
    m_nSendTimeoutMs = timeoutMs;
    // Windows sends whole chunks in blocking calls: the system's limit bounds each of them.
    return IsOpen() && platform::SetSendTimeout(m_hSocket, timeoutMs);
}

void CLineSocket::SetCancelCheck(platform::CancelCheck cancel)
{
    m_cancel = std::move(cancel);
    if (m_pTls)
        m_pTls->SetCancelCheck(m_cancel);
}

bool CLineSocket::Stop(platform::SocketStop why)
{
    m_lastStop = why;
    return false;
}

bool CLineSocket::Send(const char* data, std::size_t length)
{
    m_lastStop = platform::SocketStop::none;
    if (!IsOpen())
        return Stop(platform::SocketStop::closed);
    if (m_pTls)
        return m_pTls->Send(data, length) >= 0 || Stop(m_pTls->LastStop());
    // The send time-out is an idle limit: it starts again whenever bytes go out, so a large
    // message to a slow reader is delivered while a reader that stopped is given up.
    auto idleSince = Clock::now();
    while (length > 0)
    {
        const long sent = platform::SendSome(m_hSocket, data, length);
        if (sent < 0)
            return Stop(platform::SocketStop::closed);
        if (sent > 0)
        {
            data += sent;
            length -= static_cast<std::size_t>(sent);
            idleSince = Clock::now();
        }
        else if (m_nSendTimeoutMs != 0 && MillisecondsSince(idleSince) >= m_nSendTimeoutMs)
            return Stop(platform::SocketStop::timedOut);
        // A short command goes out in one call and is never cut; a long text is cut between
        // its pieces.
        if (length > 0 && IsCancelled())
            return Stop(platform::SocketStop::cancelled);
        if (sent > 0)
            continue;
        if (platform::WaitWritable(m_hSocket, platform::kCancelSliceMs) < 0)
            return Stop(platform::SocketStop::closed);
    }
    return true;
}

long CLineSocket::Receive(char* buffer, std::size_t size)
{
    if (!IsOpen())
        return -1;
    return m_pTls ? m_pTls->Receive(buffer, size) : platform::ReceiveSome(m_hSocket, buffer, size);
}

bool CLineSocket::PollReadable(bool& readable)
{
    return WaitReadable(0, readable);
}

bool CLineSocket::WaitReadable(unsigned timeoutMs, bool& readable)
{
    readable = false;
    if (!IsOpen())
        return false;
    // Under TLS, bytes already decrypted and held by the session count as readable.
    const int ready =
        m_pTls ? m_pTls->WaitReadable(timeoutMs) : platform::WaitReadable(m_hSocket, timeoutMs);
    readable = ready > 0;
    return ready >= 0;
}

void CLineSocket::Close()
{
    m_pTls.reset(); // before the socket it writes its closing alert to
    platform::CloseSocket(m_hSocket);
    m_hSocket = platform::kNoSocket;
}

bool CLineSocket::StartTls(const platform::TlsOptions& options, std::string& error)
{
    if (!IsOpen() || m_pTls)
    {
        error = "no plain connection";
        return false;
    }
    auto session = std::make_unique<platform::CTlsChannel>();
    session->SetCancelCheck(m_cancel);
    m_lastStop = platform::SocketStop::none;
    if (!session->Handshake(m_hSocket, options, error))
        return Stop(IsCancelled() ? platform::SocketStop::cancelled : platform::SocketStop::closed);
    m_pTls = std::move(session);
    return true;
}

std::string CLineSocket::LocalAddress() const
{
    return IsOpen() ? platform::LocalAddressText(m_hSocket) : std::string();
}

ReadResult CLineSocket::ReadUntil(const ReadParams& params)
{
    ReadResult result;
    std::string& buffer = result.text;
    const std::size_t step = std::max<std::size_t>(params.growthStep, 1);
    std::size_t capacity = std::max<std::size_t>(params.startCapacity, 2);
    std::size_t length = 0;
    buffer.resize(capacity);
    auto finish = [&](ReadOutcome outcome, std::size_t end)
    {
        buffer.resize(end);
        result.outcome = outcome;
        return std::move(result);
    };

    const auto start = Clock::now();
    auto idleSince = start;
    for (;;)
    {
        // Asked before every wait, so that a trickle of bytes cannot keep an abort waiting.
        if (IsCancelled())
            return finish(ReadOutcome::cancelled, length);
        // The time-out counts from the last byte received, not from the start of the reply;
        // the deadline from the start.
        if (MillisecondsSince(idleSince) > params.idleTimeoutMs ||
            (params.deadlineMs != 0 && MillisecondsSince(start) > params.deadlineMs))
            return finish(ReadOutcome::timedOut, length);
        // One wait of at most the poll interval: a reply is taken the moment it arrives.
        bool readable = false;
        if (!WaitReadable(params.pollIntervalMs, readable))
            return finish(ReadOutcome::pollFailed, length);
        if (!readable)
            continue;
        if (length >= kMaxReplyBytes)
            return finish(ReadOutcome::tooLong, length);

        const std::size_t request = std::min(capacity - length - 1, kMaxReplyBytes - length);
        const long received = Receive(buffer.data() + length, request);
        if (received <= 0)
            return finish(ReadOutcome::closed, length);
        idleSince = Clock::now();
        length += static_cast<std::size_t>(received);
        if (static_cast<std::size_t>(received) == request)
        {
            capacity += step;
            buffer.resize(capacity);
        }
        const std::size_t end = LineEndStart(std::string_view(buffer.data(), length));
        if (end == std::string_view::npos)
            continue;
        const std::string_view data(buffer.data(), end);
        if (!HasBareLf(data))
        {
            if (!params.isComplete || params.isComplete(data))
                return finish(ReadOutcome::complete, end);
            continue;
        }
        std::string lines = WithCrLf(data);
        if (!params.isComplete || params.isComplete(lines))
        {
            result.text = std::move(lines);
            result.outcome = ReadOutcome::complete;
            return result;
        }
    }
}
