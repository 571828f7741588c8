#include "platform/TlsChannel.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/RegularFile.h"

namespace platform
{

namespace
{

using Clock = std::chrono::steady_clock;

// Linux reports a write to a closed peer as EPIPE only when asked; macOS uses a socket option
// (set when the socket was opened).
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
constexpr int kSendFlags = MSG_DONTWAIT;
#endif

// SSL_write and SSL_read take an int length.
constexpr std::size_t kMaxChunk = INT_MAX;

constexpr const char* kTextTimedOut = "timed out";
constexpr const char* kTextCancelled = "cancelled";
constexpr const char* kTextClosed = "connection closed by the server";
constexpr const char* kTextVerifyFailed = "certificate verify failed";
constexpr const char* kTextCaFile = "cannot read TLSCAFILE ";
constexpr const char* kTextCaFileRefused = "cannot read TLSCAFILE: ";
constexpr const char* kTextSetup = "cannot set up a TLS session";
constexpr const char* kTextUnreadable = "TLS record could not be read";

// Adds the certificates and revocation lists of a list's own PEM file to the context's trust
// store, as SSL_CTX_load_verify_locations does. The file is read by ReadNamedFile rather than
// by OpenSSL, which would wait on a pipe for ever or read a device without end. False when the
// file cannot be used or holds nothing to trust.
bool LoadAuthorities(SSL_CTX* context, const std::string& path, std::string& error)
{
    const NamedFile file = ReadNamedFile(path, kMaxAuthorityFileBytes);
    if (file.fault != NamedFileFault::None)
    {
        error = kTextCaFileRefused + file.error;
        return false;
    }
    BIO* bio = BIO_new_mem_buf(file.content.data(), static_cast<int>(file.content.size()));
    STACK_OF(X509_INFO)* infos =
        bio != nullptr ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    int added = 0;
    for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i)
    {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1)
            ++added;
        if (info->crl != nullptr && X509_STORE_add_crl(store, info->crl) == 1)
            ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
    if (added == 0)
    {
        error = kTextCaFile + path;
        return false;
    }
    return true;
}

// What the socket BIO knows: the socket, and how many bytes it has handed to the system (so a
// send can tell progress from a stall).
struct BioState
{
    int fd = -1;
    std::uint64_t bytesOut = 0;
};

BioState& State(const BIO* bio)
{
    return *static_cast<BioState*>(BIO_get_data(const_cast<BIO*>(bio)));
}

int Fd(const BIO* bio)
{
    return State(bio).fd;
}

// The socket BIO of OpenSSL writes with write(2), which raises SIGPIPE on a closed peer; this
// one sends with the same flags as the plain socket and never blocks, so that every wait is a
// poll bounded by the caller's time-out while the socket itself stays blocking.
int BioWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    ssize_t sent = 0;
    do
        sent = ::send(Fd(bio), data, static_cast<std::size_t>(length), kSendFlags);
    while (sent < 0 && errno == EINTR);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(bio);
    if (sent > 0)
        State(bio).bytesOut += static_cast<std::uint64_t>(sent);
    return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    ssize_t received = 0;
    do
        received = ::recv(Fd(bio), buffer, static_cast<std::size_t>(size), MSG_DONTWAIT);
    while (received < 0 && errno == EINTR);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(bio);
    return static_cast<int>(received);
}

long BioControl(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

struct BioMethodFree
{
    void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};

const BIO_METHOD* SocketBioMethod()
{
    static const std::unique_ptr<BIO_METHOD, BioMethodFree> method = []
    {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "send socket");
        if (made != nullptr)
        {
            BIO_meth_set_write(made, BioWrite);
            BIO_meth_set_read(made, BioRead);
            BIO_meth_set_ctrl(made, BioControl);
            BIO_meth_set_create(made, BioCreate);
        }
        return std::unique_ptr<BIO_METHOD, BioMethodFree>(made);
    }();
    return method.get();
}

unsigned RemainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<unsigned>(std::clamp<long long>(left, 0, INT_MAX));
}

// 1 ready, 0 time-out, -1 failure.
int WaitFor(int fd, short events, unsigned timeoutMs)
{
    pollfd entry{fd, events, 0};
    int ready = 0;
    do
        ready = ::poll(&entry, 1, static_cast<int>(std::min<unsigned>(timeoutMs, INT_MAX)));
    while (ready < 0 && errno == EINTR);
    return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
}

bool IsDottedIPv4(const std::string& host)
{
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

struct SslContextFree
{
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree
{
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

} // namespace

struct CTlsChannel::Session
{
    std::unique_ptr<SSL_CTX, SslContextFree> context;
    std::unique_ptr<SSL, SslFree> ssl;
    int fd = -1;
    BioState bio; // the BIO's view of the socket; lives as long as the session
    unsigned timeoutMs = 0;
    bool established = false;
    bool failed = false; // a fatal error: no closing alert may be sent (SSL_shutdown(3))
    CancelCheck cancel;
    SocketStop stop = SocketStop::None; // why the last Drive gave up
    std::string note;                   // the step that ended the session, when it failed

    // How long Drive may wait: in all, or since the last byte went out.
    enum class Limit
    {
        Total,
        Idle,
    };

    // Repeats an OpenSSL call until it completes, waiting for the socket as OpenSSL asks, in
    // slices with a cancel check between them, up to the limit. The call's result (> 0
    // success); error holds SSL_get_error otherwise, or SSL_ERROR_WANT_READ when the time ran
    // out or the wait was cancelled (stop says which).
    template <class Call> int Drive(Call call, unsigned waitMs, Limit limit, int& error)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        std::uint64_t bytesOut = bio.bytesOut;
        for (;;)
        {
            ERR_clear_error();
            const int result = call();
            if (result > 0)
                return result;
            error = SSL_get_error(ssl.get(), result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            {
                failed = error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL;
                stop = SocketStop::Closed;
                return result;
            }
            if (limit == Limit::Idle && bio.bytesOut != bytesOut)
            {
                bytesOut = bio.bytesOut;
                deadline = Clock::now() + std::chrono::milliseconds(waitMs);
            }
            const unsigned left = RemainingMs(deadline);
            if (left == 0)
                return GiveUp(SocketStop::TimedOut);
            if (cancel && cancel())
                return GiveUp(SocketStop::Cancelled);
            const short events = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            if (WaitFor(fd, events, std::min(left, kCancelSliceMs)) < 0)
                return GiveUp(SocketStop::Closed);
        }
    }

    // Keeps the first reason a read of the established session failed in the TLS layer itself
    // (a record that does not decrypt, a protocol error), while OpenSSL's error queue has it.
    void NoteReadFailure(int error)
    {
        if (error != SSL_ERROR_SSL || !note.empty())
            return;
        const unsigned long code = ERR_peek_error();
        const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
        note =
            std::string(kTextUnreadable) + " (" + (reason != nullptr ? reason : kTextClosed) + ")";
    }

    int GiveUp(SocketStop why)
    {
        stop = why;
        return -1;
    }

    std::string HandshakeError(int error, bool verify) const
    {
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            return stop == SocketStop::Cancelled ? kTextCancelled : kTextTimedOut;
        const long verifyResult = SSL_get_verify_result(ssl.get());
        if (verify && verifyResult != X509_V_OK)
            return std::string(kTextVerifyFailed) + " (" +
                   X509_verify_cert_error_string(verifyResult) + ")";
        const unsigned long code = ERR_peek_error();
        const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
        if (error == SSL_ERROR_SSL && reason != nullptr)
            return reason;
        return kTextClosed;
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
    if (m_pSession && m_pSession->established && !m_pSession->failed)
    {
        // The closing alert tells the server the session ended on purpose (RFC 8446 section
        // 6.1); its answer is not awaited.
        ERR_clear_error();
        SSL_shutdown(m_pSession->ssl.get());
    }
    ERR_clear_error();
    m_pSession.reset();
}

bool CTlsChannel::Handshake(SocketHandle socket, const TlsOptions& options, std::string& error)
{
    m_strCheckFailure.clear();
    m_pSession = std::make_unique<Session>();
    Session& session = *m_pSession;
    session.fd = static_cast<int>(socket);
    session.bio.fd = session.fd;
    session.timeoutMs = options.timeoutMs;
    session.cancel = m_cancel;

    session.context.reset(SSL_CTX_new(TLS_client_method()));
    const BIO_METHOD* method = SocketBioMethod();
    if (!session.context || method == nullptr ||
        !SSL_CTX_set_min_proto_version(session.context.get(), TLS1_2_VERSION))
    {
        error = kTextSetup;
        return false;
    }
    if (options.verify)
    {
        SSL_CTX_set_default_verify_paths(session.context.get());
        if (!options.caFile.empty() &&
            !LoadAuthorities(session.context.get(), options.caFile, error))
            return false;
    }
    // Without SSL_VERIFY_PEER the chain and the name are still checked and the result kept
    // (SSL_get_verify_result); only the handshake goes on regardless.
    SSL_CTX_set_verify(
        session.context.get(),
        options.verify && options.requireVerified ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);

    session.ssl.reset(SSL_new(session.context.get()));
    BIO* bio = session.ssl ? BIO_new(method) : nullptr;
    if (bio == nullptr)
    {
        error = kTextSetup;
        return false;
    }
    BIO_set_data(bio, &session.bio);
    SSL_set_bio(session.ssl.get(), bio, bio); // the session owns the BIO from here on
    SSL* ssl = session.ssl.get();
    const bool dotted = IsDottedIPv4(options.host);
    if (!dotted)
        SSL_set_tlsext_host_name(ssl, options.host.c_str()); // SNI: names only (RFC 6066)
    if (options.verify)
    {
        const bool named =
            dotted ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), options.host.c_str()) == 1
                   : SSL_set1_host(ssl, options.host.c_str()) == 1;
        if (!named)
        {
            error = kTextSetup;
            return false;
        }
    }

    int sslError = SSL_ERROR_NONE;
    if (session.Drive([ssl] { return SSL_connect(ssl); }, options.timeoutMs, Session::Limit::Total,
                      sslError) <= 0)
    {
        error = session.HandshakeError(sslError, options.verify);
        session.failed = true;
        return false;
    }
    session.established = true;
    if (options.verify && !options.requireVerified)
    {
        const long verifyResult = SSL_get_verify_result(ssl);
        if (verifyResult != X509_V_OK)
            m_strCheckFailure = std::string(kTextVerifyFailed) + " (" +
                                X509_verify_cert_error_string(verifyResult) + ")";
    }
    return true;
}

long CTlsChannel::Send(const char* data, std::size_t length)
{
    if (!m_pSession || !m_pSession->established)
        return -1;
    Session& session = *m_pSession;
    SSL* ssl = session.ssl.get();
    std::size_t done = 0;
    while (done < length)
    {
        const int chunk = static_cast<int>(std::min(length - done, kMaxChunk));
        const char* from = data + done;
        int error = SSL_ERROR_NONE;
        const int sent = session.Drive([=] { return SSL_write(ssl, from, chunk); },
                                       session.timeoutMs, Session::Limit::Idle, error);
        if (sent <= 0)
            return -1;
        done += static_cast<std::size_t>(sent);
    }
    return static_cast<long>(done);
}

long CTlsChannel::Receive(char* buffer, std::size_t size)
{
    if (!m_pSession || !m_pSession->established)
        return -1;
    Session& session = *m_pSession;
    SSL* ssl = session.ssl.get();
    const int want = static_cast<int>(std::min(size, kMaxChunk));
    int error = SSL_ERROR_NONE;
    const int received = session.Drive([=] { return SSL_read(ssl, buffer, want); },
                                       session.timeoutMs, Session::Limit::Total, error);
    if (received > 0)
        return received;
    session.NoteReadFailure(error);
    return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

int CTlsChannel::WaitReadable(unsigned timeoutMs)
{
    if (!m_pSession || !m_pSession->established)
        return -1;
    Session& session = *m_pSession;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        // A peek processes whatever records have arrived: decrypted data already held counts
        // at once, and records without application data (TLS 1.3 session tickets) or a record
        // still incomplete mean waiting on.
        ERR_clear_error();
        char first = 0;
        const int peeked = SSL_peek(session.ssl.get(), &first, 1);
        if (peeked > 0)
            return 1;
        const int error = SSL_get_error(session.ssl.get(), peeked);
        if (error != SSL_ERROR_WANT_READ)
        {
            session.NoteReadFailure(error);
            session.failed = session.failed || error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL;
            return 1; // the end of the session, which the next Receive reports
        }
        const int ready = WaitFor(session.fd, POLLIN, RemainingMs(deadline));
        if (ready <= 0)
            return ready;
    }
}

} // namespace platform
