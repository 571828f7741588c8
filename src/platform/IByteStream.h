#pragma once

#include <cstddef>
#include <string>

#include "platform/Socket.h"

namespace platform
{

// The narrow seam under the mail sessions: a connected byte stream that sends some bytes,
// receives some bytes and waits (for a bounded time) until either is possible. A TCP socket,
// a TLS session over one and the in-memory stream of the tests implement it; the reply
// collector and the send loop above it make the waits short and ask the cancel check between
// them, so no implementation needs to know about an abort.
class IByteStream
{
public:
    virtual ~IByteStream() = default;

    // Bytes taken (0 when there is no room now), or -1 on error with the cause in LastStop.
    virtual long SendSome(const char* data, std::size_t length) = 0;
    // Waits up to timeoutMs for room to send: 1 writable, 0 not yet, -1 the wait failed.
    virtual int WaitWritable(unsigned timeoutMs) = 0;
    // Bytes received (> 0), 0 when the peer closed the stream, -1 on error.
    virtual long ReceiveSome(char* buffer, std::size_t size) = 0;
    // Waits up to timeoutMs for data (or the end of the stream) to be readable: 1 readable,
    // 0 not yet, -1 the wait itself failed.
    virtual int WaitReadable(unsigned timeoutMs) = 0;
    // Why the last failed operation gave up.
    virtual SocketStop LastStop() const = 0;
    // What the stream itself knows of why it ended, beyond LastStop (a TLS session names the
    // step that failed); empty when it knows nothing more.
    virtual std::string StopNote() const { return {}; }
    // Ends the stream (a TLS session says goodbye first); later operations fail.
    virtual void Close() = 0;
};

} // namespace platform
