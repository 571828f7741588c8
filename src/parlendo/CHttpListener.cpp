#include "parlendo/CHttpListener.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace
{

// The form encodings a one-click POST comes in (RFC 8058 section 3.1 shows the first; some
// providers send the second).
constexpr const char* kUrlEncodedForm = "application/x-www-form-urlencoded";
// Bytes libmicrohttpd's form parser may buffer for a key (it asks for at least 256).
constexpr std::size_t kFormParserBuffer = 1024;

struct PostProcessorRelease
{
    void operator()(MHD_PostProcessor* processor) const { MHD_destroy_post_processor(processor); }
};

// One request while it is read: what is known of it so far, and the parser of its form body.
struct Exchange
{
    HttpRequest request;
    std::unique_ptr<MHD_PostProcessor, PostProcessorRelease> form;
    std::size_t bodyBytes = 0;
    bool answered = false;
};

MHD_Result CollectField(void* cls, MHD_ValueKind, const char* key, size_t keySize,
                        const char* value, size_t valueSize)
{
    auto* fields = static_cast<HttpFields*>(cls);
    fields->emplace_back(std::string(key, keySize),
                         value != nullptr ? std::string(value, valueSize) : std::string());
    return MHD_YES;
}

MHD_Result CountField(void* cls, MHD_ValueKind, const char*, const char*)
{
    ++*static_cast<std::size_t*>(cls);
    return MHD_YES;
}

// A form value may come in pieces: each piece at its offset is appended to the field that the
// first piece began.
MHD_Result CollectFormPiece(void* cls, MHD_ValueKind, const char* key, const char*, const char*,
                            const char*, const char* data, uint64_t offset, size_t size)
{
    auto* fields = static_cast<HttpFields*>(cls);
    if (offset == 0 || fields->empty() || fields->back().first != key)
        fields->emplace_back(key, std::string());
    fields->back().second.append(data, size);
    return MHD_YES;
}

// Reads the head: method, path, query, and the refusals that need no body.
void ReadHead(MHD_Connection* connection, const char* url, const char* method, Exchange& exchange)
{
    HttpRequest& request = exchange.request;
    request.method = method;
    request.path = url;
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, CollectField, &request.query);

    std::size_t headers = 0;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, CountField, &headers);
    if (headers > CHttpListener::kMaxHeaderFields)
    {
        request.refused = HttpRequest::Refused::TooManyHeaders;
        return;
    }
    if (request.method != MHD_HTTP_METHOD_POST)
        return;
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length != nullptr && (std::strlen(length) > 9 ||
                              std::strtoul(length, nullptr, 10) > CHttpListener::kMaxBodyBytes))
    {
        request.refused = HttpRequest::Refused::BodyTooLarge;
        return;
    }
    // A POST without a type is taken for the usual form encoding, as browsers mean it.
    if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE) ==
        nullptr)
        MHD_set_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE,
                                 kUrlEncodedForm);
    exchange.form.reset(
        MHD_create_post_processor(connection, kFormParserBuffer, CollectFormPiece, &request.form));
    if (!exchange.form)
        request.refused = HttpRequest::Refused::BodyNotAForm;
}

// Takes a piece of the body; false when the body has grown past its bound, and the
// connection is to be closed (the head promised no length, or a wrong one).
bool ReadBody(Exchange& exchange, const char* data, std::size_t size)
{
    exchange.bodyBytes += size;
    if (exchange.bodyBytes > CHttpListener::kMaxBodyBytes)
        return false;
    if (exchange.form && MHD_post_process(exchange.form.get(), data, size) != MHD_YES)
        exchange.request.refused = HttpRequest::Refused::BodyNotAForm;
    return true;
}

MHD_Result SendAnswer(MHD_Connection* connection, const HttpAnswer& answer)
{
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    if (!answer.contentType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    for (const auto& [name, value] : answer.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* uploadData, size_t* uploadDataSize, void** state)
{
    const auto& listener = *static_cast<CHttpListener*>(cls);
    // 1. The first call brings the head; its state lives until OnCompleted. A request refused
    // by its head is answered at once, and its body is never read.
    if (*state == nullptr)
    {
        auto exchange = std::make_unique<Exchange>();
        ReadHead(connection, url, method, *exchange);
        Exchange& started = *exchange;
        *state = exchange.release();
        if (started.request.refused == HttpRequest::Refused::Nothing)
            return MHD_YES;
        started.answered = true;
        return SendAnswer(connection, listener.Handle(started.request));
    }
    Exchange& exchange = *static_cast<Exchange*>(*state);
    // 2. Each further call with data brings a piece of the body.
    if (*uploadDataSize != 0)
    {
        const bool kept = exchange.answered || ReadBody(exchange, uploadData, *uploadDataSize);
        *uploadDataSize = 0;
        return kept ? MHD_YES : MHD_NO;
    }
    if (exchange.answered)
        return MHD_YES;
    // 3. The last call: the request is whole. The form parser hands on its last field as it
    // is released.
    exchange.form.reset();
    exchange.answered = true;
    return SendAnswer(connection, listener.Handle(exchange.request));
}

void OnCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    std::unique_ptr<Exchange> finished(static_cast<Exchange*>(*state));
    *state = nullptr;
}

} // namespace

CHttpListener::CHttpListener(Handler handler) : m_handler(std::move(handler)) {}

CHttpListener::~CHttpListener()
{
    Stop();
}

bool CHttpListener::Start(const ListenAddress& address, std::string& error)
{
    sockaddr_storage socketAddress{};
    unsigned flags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG;
    if (address.ipv6)
    {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&socketAddress);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(address.port);
        ::inet_pton(AF_INET6, address.host.c_str(), &v6->sin6_addr);
        flags |= MHD_USE_IPv6;
    }
    else
    {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&socketAddress);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(address.port);
        ::inet_pton(AF_INET, address.host.c_str(), &v4->sin_addr);
    }
    errno = 0;
    m_pDaemon = MHD_start_daemon(flags, address.port, nullptr, nullptr, OnRequest, this,
                                 MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&socketAddress),
                                 MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes,
                                 MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
                                 MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
                                 MHD_OPTION_NOTIFY_COMPLETED, OnCompleted, nullptr, MHD_OPTION_END);
    if (m_pDaemon == nullptr)
    {
        const int cause = errno;
        error = std::string("cannot listen on ") + address.Text() + ": " +
                (cause != 0 ? std::strerror(cause) : "refused by the HTTP library");
        return false;
    }
    return true;
}

void CHttpListener::Stop()
{
    if (m_pDaemon == nullptr)
        return;
    MHD_stop_daemon(m_pDaemon);
    m_pDaemon = nullptr;
}
