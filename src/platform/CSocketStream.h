#pragma once

#include <cstddef>
#include <string>

#include "platform/IByteStream.h"
#include "platform/Socket.h"

namespace platform
{

// A TCP client connection as a byte stream. Owns its system socket: Close and the destructor
// close it. The TLS session of an upgraded connection runs over Handle().
class CSocketStream final : public IByteStream
{
public:
    CSocketStream() = default;
    ~CSocketStream() override;
    CSocketStream(const CSocketStream&) = delete;
    CSocketStream& operator=(const CSocketStream&) = delete;

    // A new socket; false when the system refuses one.
    bool Open();
    // host: dotted IPv4 address or host name; port in host order. timeoutMs 0 leaves the
    // attempt to the system's limit; the cancel check can end the wait.
    bool Connect(const std::string& host, int port, unsigned timeoutMs, const CancelCheck& cancel);
    // Why the last Connect found no address for its host (the resolver's reason); empty when
    // the name resolved or the host was a dotted address.
    const std::string& UnresolvedReason() const { return m_strUnresolved; }
    // Bounds every later blocking send of the system (Windows sends whole chunks that way).
    bool SetSendTimeout(unsigned timeoutMs);

    bool IsOpen() const { return m_hSocket != kNoSocket; }
    SocketHandle Handle() const { return m_hSocket; }
    // Dotted local address of the connection, empty when unknown.
    std::string LocalAddress() const;

    long SendSome(const char* data, std::size_t length) override;
    int WaitWritable(unsigned timeoutMs) override;
    long ReceiveSome(char* buffer, std::size_t size) override;
    int WaitReadable(unsigned timeoutMs) override;
    // A failed socket call means the connection is gone, whatever the system said.
    SocketStop LastStop() const override { return SocketStop::Closed; }
    void Close() override;

private:
    SocketHandle m_hSocket = kNoSocket;
    std::string m_strUnresolved;
};

} // namespace platform
