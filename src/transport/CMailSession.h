#pragma once

// The session skeleton that SMTP (RFC 5321) and POP3 (RFC 1939) share: make the connection,
// run TLS from the first byte (RFC 8314) or after the protocol's upgrade command (RFC 3207
// STARTTLS, RFC 2595 STLS), read a reply, send a command, and end a failed attempt with QUIT.
// Each protocol supplies only its greeting, its upgrade request, its QUIT and the texts of
// its failures.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IByteStream.h"
#include "platform/Socket.h"
#include "platform/TlsChannel.h"

#include "transport/CLineSocket.h"
#include "transport/CSecretText.h"
#include "transport/SessionStep.h"
#include "transport/TlsSettings.h"

class CMailSession
{
public:
    // Makes the stream of a new connection in place of a TCP connect; null: no connection.
    using Connector = std::function<std::unique_ptr<platform::IByteStream>()>;

    CMailSession() = default;
    virtual ~CMailSession() = default;
    CMailSession(const CMailSession&) = delete;
    CMailSession& operator=(const CMailSession&) = delete;

    // Asked between the slices of every network wait; true ends the wait, the connection and
    // the operation under way (WasCancelled then tells it apart from a failure).
    void SetCancelCheck(platform::CancelCheck cancel)
    {
        m_cancel = cancel;
        m_socket.SetCancelCheck(std::move(cancel));
    }
    // Every later connection runs over the connector's stream instead of a TCP socket (the
    // tests' in-memory streams); such a connection cannot start TLS.
    void SetConnector(Connector connector) { m_connector = std::move(connector); }

    bool IsConnected() const { return m_bConnected; }
    std::string LastResponse() const { return m_strLastResponse; }
    // Whether the last operation was ended by the cancel check.
    bool WasCancelled() const { return m_bCancelled; }
    // The step the last attempt to open the session stopped at (Open when none failed).
    SessionStep FailedStep() const { return m_step; }

protected:
    // The protocol's parts of the skeleton.
    // Reads the server's greeting; true when it welcomes the client.
    virtual bool ReadGreeting() = 0;
    // Called once the greeting was accepted, before any upgrade.
    virtual void Greeted() {}
    // Asks for TLS on the plain connection and reads the consent; on false the attempt has
    // been ended (Fail) and the last response names why.
    virtual bool RequestTls() = 0;
    // Says QUIT where the session allows it and closes; the result is not needed.
    virtual void QuitAndClose() = 0;
    // The last response after a connection that could not be made.
    virtual std::string NoConnectionText() const = 0;
    // Takes a send that failed for a reason other than the cancel check; always false.
    virtual bool SendFailed(platform::SocketStop why) = 0;

    // Connects to host:port (or through the connector), starts TLS from the first byte when
    // asked, reads the greeting and upgrades to TLS when asked. On false the last response
    // names the cause, and QUIT was sent where the session allowed it.
    bool OpenSession(const std::string& host, int port);
    // The TLS handshake; a failed one ends the connection without another word (the server
    // expects TLS records).
    bool StartTls();
    // Hands text to the connection; on failure the cause becomes the last response.
    bool SendText(std::string_view text);
    // Collects one reply with the session's time-outs: idle m_nTimeoutMs, the whole reply
    // within CLineSocket::ReplyDeadlineMs of it.
    // keepRest: bytes after the reply wait for the next call (see ReadParams).
    ReadResult CollectReply(std::size_t startCapacity, unsigned pollIntervalMs,
                            CReplyCollector::Rule isComplete, bool keepRest = false);
    // Ends a failed attempt with QUIT; a cause, when given, then becomes the last response,
    // otherwise the reply that ended the attempt stays it (not the server's answer to QUIT).
    bool Fail(const std::string& cause = {});
    // Records that the cancel check ended the operation: whatever the server was saying is
    // cut off and no QUIT is sent into the middle of it. Always false.
    bool Cancelled();
    // Keeps a secret that went out on this connection (a password, a token, their base64
    // forms): every later reply that repeats it has it replaced by "***", so a server that
    // echoes it cannot bring it into the log, the screen or a file. Wiped with the connection.
    void ScrubInReplies(std::string_view secret);
    // Appends what the stream knows of why it ended ("TLS renegotiation failed: timed out"),
    // when it knows anything, to a failure's text.
    void AddStreamNote(std::string& text) const;
    // The step the session is at: a failure from here on is that step's.
    void Entering(SessionStep step) { m_step = step; }

    // Growth of the reply buffer whenever a receive fills it.
    static constexpr std::size_t kReplyGrowthStep = 4096;

    CLineSocket m_socket;
    // What the connection's login sent that a reply must never repeat (ScrubInReplies).
    std::vector<std::unique_ptr<CSecretText>> m_scrubbed;
    bool m_bConnected = false;
    bool m_bCancelled = false;
    platform::CancelCheck m_cancel; // as set by SetCancelCheck
    std::string m_strLastResponse;
    unsigned m_nTimeoutMs = 60000;
    TlsMode m_tlsMode = TlsMode::None; // of the current connection
    platform::TlsOptions m_tlsOptions;
    SessionStep m_step = SessionStep::Open;

private:
    bool Connect(const std::string& host, int port);

    Connector m_connector;
};
