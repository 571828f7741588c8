#include "platform/CSocketStream.h"

#include <cstdint>
#include <limits>

namespace platform
{

CSocketStream::~CSocketStream()
{
    Close();
}

bool CSocketStream::Open()
{
    Close();
    m_hSocket = OpenStreamSocket();
    return IsOpen();
}

bool CSocketStream::Connect(const std::string& host, int port, unsigned timeoutMs,
                            const CancelCheck& cancel)
{
    if (!IsOpen() || port < 0 || port > std::numeric_limits<std::uint16_t>::max())
        return false;
    std::uint32_t address = 0;
    if (!ResolveIPv4(host, address, m_strUnresolved))
        return false;
    return ConnectIPv4(m_hSocket, address, static_cast<std::uint16_t>(port), timeoutMs, cancel);
}

bool CSocketStream::SetSendTimeout(unsigned timeoutMs)
{
    return IsOpen() && platform::SetSendTimeout(m_hSocket, timeoutMs);
}

std::string CSocketStream::LocalAddress() const
{
    return IsOpen() ? LocalAddressText(m_hSocket) : std::string();
}

long CSocketStream::SendSome(const char* data, std::size_t length)
{
    return IsOpen() ? platform::SendSome(m_hSocket, data, length) : -1;
}

int CSocketStream::WaitWritable(unsigned timeoutMs)
{
    return IsOpen() ? platform::WaitWritable(m_hSocket, timeoutMs) : -1;
}

long CSocketStream::ReceiveSome(char* buffer, std::size_t size)
{
    return IsOpen() ? platform::ReceiveSome(m_hSocket, buffer, size) : -1;
}

int CSocketStream::WaitReadable(unsigned timeoutMs)
{
    return IsOpen() ? platform::WaitReadable(m_hSocket, timeoutMs) : -1;
}

void CSocketStream::Close()
{
    CloseSocket(m_hSocket);
    m_hSocket = kNoSocket;
}

} // namespace platform
