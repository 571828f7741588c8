#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/IByteStream.h"
#include "platform/Socket.h"

namespace platform
{

// How a TLS client session checks its server.
struct TlsOptions
{
    std::string host;   // the server as configured: a host name or a dotted IPv4 address
    bool verify = true; // check the certificate chain and that it names host
    std::string caFile; // extra trusted certificates (PEM), beside the system's; empty: none
    // With verify: false lets the handshake finish when the checks fail, and CheckFailure
    // then names why (an opportunistic upgrade is still better than clear text).
    bool requireVerified = true;
    // Longest wait of the handshake and of each receive; a send gives up after this long
    // without a byte going out (an idle limit, so a large message to a slow reader still goes).
    unsigned timeoutMs = 60000;
};

// A TLS 1.2 (or newer) client session over a connected TCP socket: OpenSSL on POSIX, the
// system's SChannel on Windows. The socket stays owned by the caller and must outlive the
// session; the session's operations replace the plain socket calls once Handshake succeeded.
// As a byte stream it takes every send whole: Send waits for room by itself, bounded by the
// session's time-out and its cancel check.
class CTlsChannel final : public IByteStream
{
public:
    CTlsChannel();
    // Sends the closing alert (without waiting for the peer's) and frees the session.
    ~CTlsChannel() override;
    CTlsChannel(const CTlsChannel&) = delete;
    CTlsChannel& operator=(const CTlsChannel&) = delete;

    // Runs the client handshake. On false, error names the cause, e.g.
    // "certificate verify failed (Hostname mismatch)"; the session is then unusable.
    bool Handshake(SocketHandle socket, const TlsOptions& options, std::string& error);

    // Why the server's certificate did not pass the checks of a handshake that was allowed to
    // finish without them (TlsOptions::requireVerified false); empty when it passed or was not
    // checked.
    const std::string& CheckFailure() const { return m_strCheckFailure; }

    // Asked between the slices of every later wait; true ends the wait (SocketStop::Cancelled).
    void SetCancelCheck(CancelCheck cancel);
    // Why the last failed Send or Receive gave up.
    SocketStop LastStop() const override;
    // The TLS step that ended the session when it failed after the handshake (a renegotiation
    // that timed out, a record that could not be decrypted); empty otherwise.
    std::string StopNote() const override;

    // Encrypts and sends the whole buffer: bytes taken (all of them), or -1 on error.
    long Send(const char* data, std::size_t length);
    // Decrypted bytes (> 0), 0 when the peer closed the session, -1 on error.
    long Receive(char* buffer, std::size_t size);
    // Waits up to timeoutMs until decrypted data (or the end of the session) can be read:
    // 1 readable, 0 not yet, -1 the wait itself failed. Bytes already decrypted and held by
    // the session count as readable at once.
    int WaitReadable(unsigned timeoutMs) override;

    long SendSome(const char* data, std::size_t length) override { return Send(data, length); }
    int WaitWritable(unsigned) override { return 1; }
    long ReceiveSome(char* buffer, std::size_t size) override { return Receive(buffer, size); }
    // Sends the closing alert (when the session was established) and frees the session; the
    // socket stays open for its owner to close.
    void Close() override;

private:
    struct Session;
    std::unique_ptr<Session> m_pSession;
    CancelCheck m_cancel; // handed to the session that Handshake makes
    std::string m_strCheckFailure;
};

} // namespace platform
