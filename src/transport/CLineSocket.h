#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/CSocketStream.h"
#include "platform/IByteStream.h"
#include "platform/Socket.h"
#include "platform/TlsChannel.h"

#include "transport/CReplyCollector.h"

// How one reply collection ended.
enum class ReadOutcome
{
    Complete,   // the data ends with a line end (cut off)
    TimedOut,   // the idle time-out passed without a byte, or the reply outlasted its deadline
    Closed,     // the peer closed the connection or the receive failed
    PollFailed, // the readability wait itself failed
    TooLong,    // the reply outgrew CReplyCollector::kMaxReplyBytes
    Cancelled,  // the socket's cancel check asked to stop waiting
};

// The caller's settings for one ReadUntil call.
struct ReadParams
{
    std::size_t startCapacity = 256; // bytes, the terminating NUL counted
    std::size_t growthStep = 4096;   // bytes added whenever a read fills its request
    unsigned idleTimeoutMs = 60000;  // counted from the last byte received
    // Counted from the start of the reply, so a server that trickles bytes cannot hold the
    // caller for ever; 0: no limit beyond the idle time-out.
    unsigned deadlineMs = 0;
    unsigned pollIntervalMs = 50; // longest single wait for readability
    // The protocol's judgement of data that ends with a line end (cut off, every line end as
    // CR LF): false keeps collecting. Empty: every such data is a complete reply.
    std::function<bool(std::string_view)> isComplete;
    // The bytes after the reply are kept for the next call instead of joining this reply:
    // the replies of a command group may arrive in one piece (RFC 2920 section 3.2).
    bool keepRest = false;
};

// What ReadUntil hands back: the text is always the data received, whatever the outcome.
struct ReadResult
{
    ReadOutcome outcome = ReadOutcome::Closed;
    std::string text;
};

// A blocking client connection with the reply reader shared by SMTP and POP3. It runs over a
// byte stream: an IPv4 TCP socket of its own (Create, Connect), or a stream handed over by
// Adopt (the tests' in-memory streams). Owns its stream: it is closed by Close and by the
// destructor. After StartTls the same operations carry a TLS session, so the conversations
// above do not change. Every wait (connect, send, reply) is made in short slices and asks the
// cancel check between them.
class CLineSocket
{
public:
    static constexpr std::size_t kMaxReplyBytes = CReplyCollector::kMaxReplyBytes;
    // What HasBytesWaiting takes of the bytes it finds: enough to hold a reply line of RFC
    // 5321 section 4.5.3.1.5 several times over; the rest stays with the stream.
    static constexpr std::size_t kWaitingProbeBytes = 4096;
    // A whole reply may take this many idle time-outs, however its bytes trickle in: RFC 5321
    // section 4.5.3.2 sets per-command limits from 2 minutes (DATA) to 10 minutes (end of
    // data), a ratio of 5; with the default SMTP TIMEOUT of 120 seconds that is the 10 minutes.
    static constexpr unsigned kReplyDeadlineFactor = 5;

    // The deadline of a whole reply for an idle time-out (0 stays 0, the largest value caps).
    static unsigned ReplyDeadlineMs(unsigned idleTimeoutMs);

    CLineSocket() = default;
    ~CLineSocket();
    CLineSocket(const CLineSocket&) = delete;
    CLineSocket& operator=(const CLineSocket&) = delete;

    bool Create();
    // Takes a connected stream instead of a socket of its own (no Connect needed; StartTls
    // needs a socket and fails).
    void Adopt(std::unique_ptr<platform::IByteStream> stream);
    // host: dotted IPv4 address or host name; port in host order. connectTimeoutMs 0 leaves the
    // attempt to the system's limit.
    bool Connect(const std::string& host, int port, unsigned connectTimeoutMs = 0);
    // A send gives up after this long without a byte going out (0: unbounded).
    bool SetSendTimeout(unsigned timeoutMs);
    // Sends the whole buffer, however many calls the system needs; false on any error, with
    // the cause in LastStop.
    bool Send(const char* data, std::size_t length);
    bool Send(std::string_view text) { return Send(text.data(), text.size()); }
    // One receive: > 0 bytes, 0 orderly close, < 0 error.
    long Receive(char* buffer, std::size_t size);
    // Zero-time-out readability test; false when the test itself failed.
    bool PollReadable(bool& readable);
    // Waits up to timeoutMs for readability; false when the wait itself failed.
    bool WaitReadable(unsigned timeoutMs, bool& readable);
    // Whether bytes from the peer wait to be read, without waiting: ones received after the
    // last reply, or ones a zero-time test finds (received now, for the next ReadUntil). The
    // end of the stream is none.
    bool HasBytesWaiting();
    // Sends the TLS closing alert (when encrypted) and closes the socket.
    void Close();

    // Asked between the slices of every later wait; true ends the wait at once. Kept across
    // Close and Create.
    void SetCancelCheck(platform::CancelCheck cancel);
    // Why the last failed Connect or Send gave up.
    platform::SocketStop LastStop() const { return m_lastStop; }
    // Why the last Connect found no address for its host; empty when it resolved.
    std::string UnresolvedReason() const
    {
        return m_pSocket != nullptr ? m_pSocket->UnresolvedReason() : std::string();
    }
    // What the stream knows of why it ended (the TLS step that failed); empty when nothing.
    std::string StopNote() const { return IsOpen() ? Stream().StopNote() : std::string(); }

    // Runs the TLS handshake on the connected socket; from then on every send, receive and
    // readability wait goes through the session. On false, error names the cause and the
    // socket must be closed without another word (the server expects TLS records).
    bool StartTls(const platform::TlsOptions& options, std::string& error);
    bool IsEncrypted() const { return m_pTls != nullptr; }
    // Why the server's certificate failed the checks of a session that was allowed to start
    // without them (see platform::TlsOptions::requireVerified); empty otherwise.
    std::string TlsCheckFailure() const { return m_pTls ? m_pTls->CheckFailure() : std::string(); }

    bool IsOpen() const { return m_pPlain != nullptr; }
    // Local address of the connection (dotted IPv4, or IPv6 text), empty when unknown.
    std::string LocalAddress() const;

    // Collects one reply: everything received until the data ends with a line end that the
    // protocol's rule accepts (see CReplyCollector). The complete text carries CR LF between
    // its lines whichever the server sent.
    ReadResult ReadUntil(const ReadParams& params);

private:
    bool IsCancelled() const { return m_cancel && m_cancel(); }
    bool Stop(platform::SocketStop why);

    // The stream every operation goes through: the TLS session once started, else the plain one.
    platform::IByteStream& Stream() const;

    std::unique_ptr<platform::IByteStream> m_pPlain; // the connection, when open
    platform::CSocketStream* m_pSocket = nullptr;    // m_pPlain when it is a TCP socket
    std::unique_ptr<platform::CTlsChannel> m_pTls;   // the session after StartTls, else none
    std::string m_strAhead; // bytes received after the last reply (ReadParams::keepRest)
    platform::CancelCheck m_cancel;
    unsigned m_nSendTimeoutMs = 0;
    platform::SocketStop m_lastStop = platform::SocketStop::None;
};
