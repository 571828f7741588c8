#include "transport/CLineSocket.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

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
    auto socket = std::make_unique<platform::CSocketStream>();
    if (!socket->Open())
        return false;
    m_pSocket = socket.get();
    m_pPlain = std::move(socket);
    return true;
}

void CLineSocket::Adopt(std::unique_ptr<platform::IByteStream> stream)
{
    Close();
    m_pPlain = std::move(stream);
}

platform::IByteStream& CLineSocket::Stream() const
{
    return m_pTls ? static_cast<platform::IByteStream&>(*m_pTls) : *m_pPlain;
}

bool CLineSocket::Connect(const std::string& host, int port, unsigned connectTimeoutMs)
{
    if (m_pSocket == nullptr)
        return false;
    m_lastStop = platform::SocketStop::None;
    if (m_pSocket->Connect(host, port, connectTimeoutMs, m_cancel))
        return true;
    return Stop(IsCancelled() ? platform::SocketStop::Cancelled : platform::SocketStop::Closed);
}

bool CLineSocket::SetSendTimeout(unsigned timeoutMs)
{
    m_nSendTimeoutMs = timeoutMs;
    // Windows sends whole chunks in blocking calls: the system's limit bounds each of them.
    return IsOpen() && (m_pSocket == nullptr || m_pSocket->SetSendTimeout(timeoutMs));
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
    m_lastStop = platform::SocketStop::None;
    if (!IsOpen())
        return Stop(platform::SocketStop::Closed);
    platform::IByteStream& stream = Stream();
    // A TLS session takes the whole text in one call, waiting for room by itself. The send time-out
    // is an idle limit: it starts again whenever bytes go out, so a large message to a slow reader
    // is delivered while a reader that stopped is given up.
    auto idleSince = Clock::now();
    while (length > 0)
    {
        const long sent = stream.SendSome(data, length);
        if (sent < 0)
            return Stop(stream.LastStop());
        if (sent > 0)
        {
            data += sent;
            length -= static_cast<std::size_t>(sent);
            idleSince = Clock::now();
        }
        else if (m_nSendTimeoutMs != 0 && MillisecondsSince(idleSince) >= m_nSendTimeoutMs)
            return Stop(platform::SocketStop::TimedOut);
        // A short command goes out in one call and is never cut; a long text is cut between
        // its pieces.
        if (length > 0 && IsCancelled())
            return Stop(platform::SocketStop::Cancelled);
        if (sent > 0)
            continue;
        if (stream.WaitWritable(platform::kCancelSliceMs) < 0)
            return Stop(platform::SocketStop::Closed);
    }
    return true;
}

long CLineSocket::Receive(char* buffer, std::size_t size)
{
    if (!IsOpen())
        return -1;
    return Stream().ReceiveSome(buffer, size);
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
    const int ready = Stream().WaitReadable(timeoutMs);
    readable = ready > 0;
    return ready >= 0;
}

bool CLineSocket::HasBytesWaiting()
{
    if (!m_strAhead.empty())
        return true;
    bool readable = false;
    if (!PollReadable(readable) || !readable)
        return false;
    std::string bytes(kWaitingProbeBytes, '\0');
    const long received = Receive(bytes.data(), bytes.size());
    if (received <= 0)
        return false;
    bytes.resize(static_cast<std::size_t>(received));
    m_strAhead = std::move(bytes);
    return true;
}

void CLineSocket::Close()
{
    m_pTls.reset(); // before the socket it writes its closing alert to
    m_strAhead.clear();
    if (m_pPlain)
        m_pPlain->Close();
    m_pPlain.reset();
    m_pSocket = nullptr;
}

bool CLineSocket::StartTls(const platform::TlsOptions& options, std::string& error)
{
    if (m_pSocket == nullptr || m_pTls)
    {
        error = "no plain connection";
        return false;
    }
    auto session = std::make_unique<platform::CTlsChannel>();
    session->SetCancelCheck(m_cancel);
    m_lastStop = platform::SocketStop::None;
    if (!session->Handshake(m_pSocket->Handle(), options, error))
        return Stop(IsCancelled() ? platform::SocketStop::Cancelled : platform::SocketStop::Closed);
    m_pTls = std::move(session);
    return true;
}

std::string CLineSocket::LocalAddress() const
{
    return m_pSocket != nullptr ? m_pSocket->LocalAddress() : std::string();
}

ReadResult CLineSocket::ReadUntil(const ReadParams& params)
{
    CReplyCollector reply(params.isComplete);
    if (params.keepRest)
        reply.KeepRest();
    // Each receive asks for the room left in a buffer that starts at startCapacity (its last
    // byte kept for a terminating NUL) and grows by growthStep whenever a receive fills it.
    const std::size_t step = std::max<std::size_t>(params.growthStep, 1);
    std::size_t capacity = std::max<std::size_t>(params.startCapacity, 2);
    std::string piece;
    auto finish = [this, &reply](ReadOutcome outcome)
    {
        ReadResult result;
        result.outcome = outcome;
        result.text = reply.Take();
        m_strAhead = reply.TakeRest();
        return result;
    };
    // Replies that came with the last one are taken first.
    if (!m_strAhead.empty() &&
        reply.Put(std::exchange(m_strAhead, std::string())) == ReplyState::Complete)
        return finish(ReadOutcome::Complete);

    const auto start = Clock::now();
    auto idleSince = start;
    for (;;)
    {
        // Asked before every wait, so that a trickle of bytes cannot keep an abort waiting.
        if (IsCancelled())
            return finish(ReadOutcome::Cancelled);
        // The time-out counts from the last byte received, not from the start of the reply;
        // the deadline from the start.
        if (MillisecondsSince(idleSince) > params.idleTimeoutMs ||
            (params.deadlineMs != 0 && MillisecondsSince(start) > params.deadlineMs))
            return finish(ReadOutcome::TimedOut);
        // One wait of at most the poll interval: a reply is taken the moment it arrives.
        bool readable = false;
        if (!WaitReadable(params.pollIntervalMs, readable))
            return finish(ReadOutcome::PollFailed);
        if (!readable)
            continue;
        const std::size_t length = reply.Size();
        if (length >= kMaxReplyBytes)
            return finish(ReadOutcome::TooLong);

        const std::size_t request = std::min(capacity - length - 1, kMaxReplyBytes - length);
        if (piece.size() < request)
            piece.resize(request);
        const long received = Receive(piece.data(), request);
        if (received <= 0)
            return finish(ReadOutcome::Closed);
        idleSince = Clock::now();
        if (static_cast<std::size_t>(received) == request)
            capacity += step;
        if (reply.Put(std::string_view(piece.data(), static_cast<std::size_t>(received))) ==
            ReplyState::Complete)
            return finish(ReadOutcome::Complete);
    }
}
