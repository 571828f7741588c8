#include "platform/TlsChannel.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// winsock2.h before windows.h, and SECURITY_WIN32 before the SSPI headers.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include "platform/CertificateCheck.h"

namespace platform
{

namespace
{

using Clock = std::chrono::steady_clock;

// Enough for any TLS record (RFC 8446 section 5.2: 2^14 + 256 bytes of ciphertext plus the
// 5-byte header), read from the socket in one piece.
constexpr std::size_t kReceiveChunk = 16 * 1024 + 512;
// The closing alert is given this long at most to leave.
constexpr unsigned kCloseAlertMs = 2000;
// A handshake message larger than this is not a server we talk to.
constexpr std::size_t kMaxIncoming = 256 * 1024;

constexpr DWORD kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                  ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                  ISC_REQ_MANUAL_CRED_VALIDATION;

constexpr const char* kTextTimedOut = "timed out";
constexpr const char* kTextCancelled = "cancelled";
constexpr const char* kTextClosed = "connection closed by the server";
constexpr const char* kTextSetup = "cannot set up a TLS session";
constexpr const char* kTextRenegotiationFailed = "TLS renegotiation failed: ";
constexpr const char* kTextUndecryptable = "TLS record could not be decrypted";

// "SChannel error 0x80090308"
std::string StatusText(SECURITY_STATUS status)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(status));
    return std::string("SChannel error 0x") + hex;
}

SOCKET Sock(SocketHandle socket)
{
    return static_cast<SOCKET>(socket);
}

unsigned RemainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<unsigned>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

// 1 ready, 0 time-out, -1 failure.
int WaitFor(SOCKET s, bool forWrite, unsigned timeoutMs)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval limit{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    const int ready = forWrite ? ::select(0, nullptr, &set, nullptr, &limit)
                               : ::select(0, &set, nullptr, nullptr, &limit);
    return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
}

// Waits until the socket is ready (to write, or to read) or the deadline passes, in slices with
// the cancel check between them; false with the cause in stop when it is not ready in time.
bool WaitReady(SOCKET s, bool forWrite, Clock::time_point deadline, const CancelCheck& cancel,
               SocketStop& stop)
{
    for (;;)
    {
        const unsigned left = RemainingMs(deadline);
        if (left == 0)
        {
            stop = SocketStop::TimedOut;
            return false;
        }
        if (cancel && cancel())
        {
            stop = SocketStop::Cancelled;
            return false;
        }
        const int ready = WaitFor(s, forWrite, std::min(left, kCancelSliceMs));
        if (ready < 0)
        {
            stop = SocketStop::Closed;
            return false;
        }
        if (ready > 0)
            return true;
    }
}

// Sends the whole buffer. timeoutMs is an idle limit: it starts again whenever bytes go out,
// so a slow reader gets the message as long as it keeps reading. Waits are made in slices
// with a cancel check between them; why a failed send gave up goes into stop.
bool SendAll(SOCKET s, const char* data, std::size_t length, unsigned timeoutMs,
             const CancelCheck& cancel, SocketStop& stop)
{
    while (length > 0)
    {
        if (!WaitReady(s, true, Clock::now() + std::chrono::milliseconds(timeoutMs), cancel, stop))
            return false;
        const int sent =
            ::send(s, data, static_cast<int>(std::min<std::size_t>(length, 0x7FFFFFFF)), 0);
        if (sent <= 0)
        {
            stop = SocketStop::Closed;
            return false;
        }
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

struct CTlsChannel::Session
{
    SOCKET socket = INVALID_SOCKET;
    unsigned timeoutMs = 0;
    CredHandle credentials{};
    CtxtHandle context{};
    bool haveCredentials = false;
    bool haveContext = false;
    bool established = false;
    bool closed = false; // the server ended the session
    CancelCheck cancel;
    SocketStop stop = SocketStop::None; // why the last send or receive gave up
    std::string note;                   // the step that ended the session, when it failed
    SecPkgContext_StreamSizes sizes{};
    std::string incoming; // ciphertext received, not yet decrypted
    std::string plain;    // decrypted, not yet handed out
    std::string targetName;

    ~Session()
    {
        if (haveContext)
            ::DeleteSecurityContext(&context);
        if (haveCredentials)
            ::FreeCredentialsHandle(&credentials);
    }

    // Receives more ciphertext, waiting up to the deadline in slices with the cancel check
    // between them; false on time-out, cancel, close or error, with the cause in stop.
    bool ReceiveMore(Clock::time_point deadline)
    {
        if (incoming.size() > kMaxIncoming)
        {
            stop = SocketStop::Closed;
            return false;
        }
        if (!WaitReady(socket, false, deadline, cancel, stop))
            return false;
        char buffer[kReceiveChunk];
        const int received = ::recv(socket, buffer, sizeof buffer, 0);
        if (received <= 0)
        {
            closed = true;
            stop = SocketStop::Closed;
            return false;
        }
        incoming.append(buffer, static_cast<std::size_t>(received));
        return true;
    }

    // What a handshake step that could not read on says of it.
    const char* ReceiveError() const
    {
        if (stop == SocketStop::Cancelled)
            return kTextCancelled;
        return stop == SocketStop::TimedOut ? kTextTimedOut : kTextClosed;
    }

    // The handshake loop (also for the messages a server sends after it, SEC_I_RENEGOTIATE).
    bool Negotiate(bool first, Clock::time_point deadline, std::string& error)
    {
        bool needInput = !first && incoming.empty();
        for (;;)
        {
            if (needInput && !ReceiveMore(deadline))
            {
                error = ReceiveError();
                return false;
            }
            SecBuffer inBuffers[2] = {
                {static_cast<unsigned long>(incoming.size()), SECBUFFER_TOKEN, incoming.data()},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
            SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
            DWORD attributes = 0;
            const bool start = first && !haveContext;
            const SECURITY_STATUS status = ::InitializeSecurityContextA(
                &credentials, start ? nullptr : &context, const_cast<char*>(targetName.c_str()),
                kContextRequest, 0, 0, start ? nullptr : &inDesc, 0, start ? &context : nullptr,
                &outDesc, &attributes, nullptr);
            if (start)
                haveContext = true;
            if (outBuffer.pvBuffer != nullptr)
            {
                const bool sent = outBuffer.cbBuffer == 0 ||
                                  SendAll(socket, static_cast<const char*>(outBuffer.pvBuffer),
                                          outBuffer.cbBuffer, RemainingMs(deadline), cancel, stop);
                ::FreeContextBuffer(outBuffer.pvBuffer);
                if (!sent)
                {
                    error = kTextClosed;
                    return false;
                }
            }
            if (status == SEC_E_INCOMPLETE_MESSAGE)
            {
                needInput = true;
                continue;
            }
            if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
            {
                error = StatusText(status);
                return false;
            }
            // What the call did not consume belongs to the next step (or to the data).
            if (!start && inBuffers[1].BufferType == SECBUFFER_EXTRA)
                incoming.erase(0, incoming.size() - inBuffers[1].cbBuffer);
            else if (!start)
                incoming.clear();
            if (status == SEC_E_OK)
                return true;
            needInput = incoming.empty();
        }
    }

    // RFC 5280 path validation and the host name check (RFC 6125), against the system's roots
    // and, where given, the certificates of caFile.
    bool Verify(const TlsOptions& options, std::string& error)
    {
        PCCERT_CONTEXT server = nullptr;
        if (::QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server) !=
                SEC_E_OK ||
            server == nullptr)
        {
            error = kTextVerifyFailed;
            return false;
        }
        const bool ok = VerifyServerCertificate(server, options.host, options.caFile,
                                                CaFileUse::BesideSystemRoots, error);
        ::CertFreeCertificateContext(server);
        return ok;
    }

    // Decrypts what has arrived; true when the step made progress (data or the end).
    bool DecryptAvailable(std::string& error)
    {
        while (!incoming.empty() && !closed)
        {
            SecBuffer buffers[4] = {
                {static_cast<unsigned long>(incoming.size()), SECBUFFER_DATA, incoming.data()},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = ::DecryptMessage(&context, &desc, 0, nullptr);
            if (status == SEC_E_INCOMPLETE_MESSAGE)
                return !plain.empty();
            if (status == SEC_I_CONTEXT_EXPIRED)
            {
                closed = true;
                return true;
            }
            if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE)
            {
                closed = true;
                error = kTextClosed;
                note = std::string(kTextUndecryptable) + " (" + StatusText(status) + ")";
                return true;
            }
            std::string rest;
            for (const SecBuffer& buffer : buffers)
            {
                if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0)
                    plain.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
                if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0)
                    rest.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
            }
            incoming = std::move(rest);
            if (status == SEC_I_RENEGOTIATE)
            {
                // Post-handshake messages (TLS 1.3 session tickets, a renegotiation) go back to
                // the context, within the reply time-out like any other wait.
                std::string why;
                if (!Negotiate(false, Clock::now() + std::chrono::milliseconds(timeoutMs), why))
                {
                    closed = true;
                    note = kTextRenegotiationFailed + why;
                    return true;
                }
            }
        }
        return !plain.empty() || closed;
    }
};

CTlsChannel::CTlsChannel() = default;

void CTlsChannel::SetCancelCheck(CancelCheck cancel)
{
    m_cancel = cancel;
    if (m_pSession)
        m_pSession->cancel = std::move(cancel);
}

SocketStop CTlsChannel::LastStop() const
{
    return m_pSession ? m_pSession->stop : SocketStop::Closed;
}

std::string CTlsChannel::StopNote() const
{
    return m_pSession ? m_pSession->note : std::string();
}

CTlsChannel::~CTlsChannel()
{
    Close();
}

void CTlsChannel::Close()
{
    if (m_pSession && m_pSession->established && !m_pSession->closed)
    {
        // The closing alert (RFC 8446 section 6.1), produced by the context on request.
        Session& session = *m_pSession;
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc tokenDesc{SECBUFFER_VERSION, 1, &token};
        if (::ApplyControlToken(&session.context, &tokenDesc) == SEC_E_OK)
        {
            SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
            DWORD attributes = 0;
            ::InitializeSecurityContextA(&session.credentials, &session.context,
                                         const_cast<char*>(session.targetName.c_str()),
                                         kContextRequest, 0, 0, nullptr, 0, nullptr, &outDesc,
                                         &attributes, nullptr);
            if (outBuffer.pvBuffer != nullptr)
            {
                // Bounded like every send, and made also after an abort: the alert is small.
                SocketStop ignored = SocketStop::None;
                SendAll(session.socket, static_cast<const char*>(outBuffer.pvBuffer),
                        outBuffer.cbBuffer, std::min(session.timeoutMs, kCloseAlertMs), {},
                        ignored);
                ::FreeContextBuffer(outBuffer.pvBuffer);
            }
        }
    }
    m_pSession.reset();
}

bool CTlsChannel::Handshake(SocketHandle socket, const TlsOptions& options, std::string& error)
{
    m_strCheckFailure.clear();
    m_pSession = std::make_unique<Session>();
    Session& session = *m_pSession;
    session.socket = Sock(socket);
    session.timeoutMs = options.timeoutMs;
    session.cancel = m_cancel;
    session.targetName = options.host; // the server name indication

    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT; // TLS 1.2, the floor of this program
    // The chain and the name are checked here, against the list's settings.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry{};
    if (::AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                    nullptr, &cred, nullptr, nullptr, &session.credentials,
                                    &expiry) != SEC_E_OK)
    {
        error = kTextSetup;
        return false;
    }
    session.haveCredentials = true;

    const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    if (!session.Negotiate(true, deadline, error))
        return false;
    std::string checkFailure;
    if (options.verify && !session.Verify(options, checkFailure))
    {
        if (options.requireVerified)
        {
            error = checkFailure;
            return false;
        }
        m_strCheckFailure = checkFailure;
    }
    if (::QueryContextAttributesA(&session.context, SECPKG_ATTR_STREAM_SIZES, &session.sizes) !=
        SEC_E_OK)
    {
        error = kTextSetup;
        return false;
    }
    session.established = true;
    return true;
}

long CTlsChannel::Send(const char* data, std::size_t length)
{
    if (!m_pSession || !m_pSession->established)
        return -1;
    Session& session = *m_pSession;
    const SecPkgContext_StreamSizes& sizes = session.sizes;
    std::vector<char> record(sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer);
    std::size_t done = 0;
    while (done < length)
    {
        const std::size_t chunk = std::min<std::size_t>(length - done, sizes.cbMaximumMessage);
        std::memcpy(record.data() + sizes.cbHeader, data + done, chunk);
        SecBuffer buffers[4] = {
            {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
            {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record.data() + sizes.cbHeader},
            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + chunk},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        if (::EncryptMessage(&session.context, 0, &desc, 0) != SEC_E_OK)
            return -1;
        const std::size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        if (!SendAll(session.socket, record.data(), total, session.timeoutMs, session.cancel,
                     session.stop))
            return -1;
        done += chunk;
    }
    return static_cast<long>(done);
}

long CTlsChannel::Receive(char* buffer, std::size_t size)
{
    if (!m_pSession || !m_pSession->established)
        return -1;
    Session& session = *m_pSession;
    std::string error;
    const auto deadline = Clock::now() + std::chrono::milliseconds(session.timeoutMs);
    while (session.plain.empty() && !session.closed)
    {
        if (!session.DecryptAvailable(error) && !session.ReceiveMore(deadline))
        {
            session.stop = session.closed ? SocketStop::Closed : SocketStop::TimedOut;
            return session.closed ? 0 : -1;
        }
    }
    if (session.plain.empty())
        return 0;
    const std::size_t taken = std::min(size, session.plain.size());
    std::memcpy(buffer, session.plain.data(), taken);
    session.plain.erase(0, taken);
    return static_cast<long>(taken);
}

int CTlsChannel::WaitReadable(unsigned timeoutMs)
{
    if (!m_pSession || !m_pSession->established)
        return -1;
    Session& session = *m_pSession;
    std::string error;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        // Decrypted bytes held back, or a record already received whole, count at once.
        if (!session.plain.empty() || session.closed || session.DecryptAvailable(error))
            return 1;
        const int ready = WaitFor(session.socket, false, RemainingMs(deadline));
        if (ready <= 0)
            return ready;
        if (!session.ReceiveMore(deadline))
            return 1; // the end of the session, which the next Receive reports
    }
}

} // namespace platform
