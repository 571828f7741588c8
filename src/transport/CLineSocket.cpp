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

bool EndsWith(const std::string& data, std::size_t length, std::string_view tail)
{
    return length >= tail.size() &&
           std::string_view(data.data() + length - tail.size(), tail.size()) == tail;
}

} // namespace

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
    return platform::ConnectIPv4(m_hSocket, address, static_cast<std::uint16_t>(port),
                                 connectTimeoutMs);
}

bool CLineSocket::SetSendTimeout(unsigned timeoutMs)
{
    return IsOpen() && platform::SetSendTimeout(m_hSocket, timeoutMs);
}

bool CLineSocket::Send(const char* data, std::size_t length)
{
    if (!IsOpen())
        return false;
    // A blocking send may still take only part of the buffer (signals, send time-outs).
    while (length > 0)
    {
        const long sent =
            m_pTls ? m_pTls->Send(data, length) : platform::SendSome(m_hSocket, data, length);
        if (sent <= 0)
            return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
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
    if (!session->Handshake(m_hSocket, options, error))
        return false;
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

    auto idleSince = Clock::now();
    for (;;)
    {
        // The time-out counts from the last byte received, not from the start of the reply.
        if (MillisecondsSince(idleSince) > params.idleTimeoutMs)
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
        if (EndsWith(buffer, length, params.terminator))
        {
            const std::size_t end = length - params.terminator.size();
            if (!params.isComplete || params.isComplete(std::string_view(buffer.data(), end)))
                return finish(ReadOutcome::complete, end);
        }
    }
}
