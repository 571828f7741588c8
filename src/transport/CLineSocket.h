#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Socket.h"
#include "platform/TlsChannel.h"

// How one reply collection ended.
enum class ReadOutcome
{
    complete,   // the data ends with the terminator (cut off)
    timedOut,   // the idle time-out passed without a byte
    closed,     // the peer closed the connection or the receive failed
    pollFailed, // the readability wait itself failed
    tooLong,    // the reply outgrew kMaxReplyBytes
};

// The caller's settings for one ReadUntil call.
struct ReadParams
{
    std::size_t startCapacity = 256; // bytes, the terminating NUL counted
    std::size_t growthStep = 4096;   // bytes added whenever a read fills its request
    std::string_view terminator = "\r\n";
    unsigned idleTimeoutMs = 60000; // counted from the last byte received
    unsigned pollIntervalMs = 50;   // longest single wait for readability
    // The protocol's judgement of data that ends with the terminator (terminator cut off):
    // false keeps collecting. Empty: every such data is a complete reply.
    std::function<bool(std::string_view)> isComplete;
};

// What ReadUntil hands back: the text is always the data received, whatever the outcome.
struct ReadResult
{
    ReadOutcome outcome = ReadOutcome::closed;
    std::string text;
};

// A blocking IPv4 TCP client socket with the reply collector shared by SMTP and POP3.
// Owns its system socket: it is closed by Close and by the destructor. After StartTls the
// same operations carry a TLS session, so the conversations above do not change.
class CLineSocket
{
public:
    // Replies beyond this size are refused: 1 MiB is far above any real SMTP or POP3 reply
    // (RFC 5321 section 4.5.3.1.5 allows 512 bytes per reply line).
    static constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

    CLineSocket() = default;
    ~CLineSocket();
    CLineSocket(const CLineSocket&) = delete;
    CLineSocket& operator=(const CLineSocket&) = delete;

    bool Create();
    // host: dotted IPv4 address or host name; port in host order. connectTimeoutMs 0 leaves the
    // attempt to the system's limit.
    bool Connect(const std::string& host, int port, unsigned connectTimeoutMs = 0);
    // Bounds each blocking send (0: unbounded).
    bool SetSendTimeout(unsigned timeoutMs);
    // Sends the whole buffer, however many calls the system needs; false on any error.
    bool Send(const char* data, std::size_t length);
    bool Send(std::string_view text) { return Send(text.data(), text.size()); }
    // One receive: > 0 bytes, 0 orderly close, < 0 error.
    long Receive(char* buffer, std::size_t size);
    // Zero-time-out readability test; false when the test itself failed.
    bool PollReadable(bool& readable);
    // Waits up to timeoutMs for readability; false when the wait itself failed.
    bool WaitReadable(unsigned timeoutMs, bool& readable);
    // Sends the TLS closing alert (when encrypted) and closes the socket.
    void Close();

    // Runs the TLS handshake on the connected socket; from then on every send, receive and
    // readability wait goes through the session. On false, error names the cause and the
    // socket must be closed without another word (the server expects TLS records).
    bool StartTls(const platform::TlsOptions& options, std::string& error);
    bool IsEncrypted() const { return m_pTls != nullptr; }

    bool IsOpen() const { return m_hSocket != platform::kNoSocket; }
    // Dotted local address of the connection, empty when unknown.
    std::string LocalAddress() const;

    // Collects one reply: everything received until the data ends with the terminator.
    ReadResult ReadUntil(const ReadParams& params);

private:
    platform::SocketHandle m_hSocket = platform::kNoSocket;
    std::unique_ptr<platform::CTlsChannel> m_pTls; // the session after StartTls, else none
};
