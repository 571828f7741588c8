#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "parlendo/HttpExchange.h"
#include "parlendo/ListenAddress.h"

struct MHD_Daemon;

// An HTTP/1.1 listener on libmicrohttpd that hands each request, read whole, to one handler
// and sends its answer. It serves no files and knows no paths. Its bounds keep one client
// from holding much: the head of a request must fit the connection's memory, a body may hold
// kMaxBodyBytes, a request kMaxHeaderFields header fields; a connection that says nothing for
// kIdleSeconds is closed, and at most kMaxConnections are open at once, each on its own thread
// so that a handler waiting for its database stops no other request.
class CHttpListener
{
public:
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;

    // The longest form body: a one-click POST is 26 bytes, a multipart one a few hundred.
    static constexpr std::size_t kMaxBodyBytes = 8192;
    // A connection's memory in libmicrohttpd, which the request line and header fields must
    // fit with its buffers (its own default is 32 KiB): an unsubscribe link is well under 2 KiB.
    static constexpr std::size_t kConnectionMemoryBytes = 16384;
    // Header fields of one request: browsers send about 20.
    static constexpr std::size_t kMaxHeaderFields = 64;
    // Seconds of silence after which a connection is closed.
    static constexpr unsigned kIdleSeconds = 30;
    // Connections open at once.
    static constexpr unsigned kMaxConnections = 64;

    explicit CHttpListener(Handler handler);
    ~CHttpListener();
    CHttpListener(const CHttpListener&) = delete;
    CHttpListener& operator=(const CHttpListener&) = delete;

    // Starts listening; false with the reason when the address cannot be taken.
    bool Start(const ListenAddress& address, std::string& error);
    // Stops taking connections and waits for the requests in hand to be answered.
    void Stop();

    // For the request callbacks of libmicrohttpd only.
    HttpAnswer Handle(const HttpRequest& request) const { return m_handler(request); }

private:
    Handler m_handler;
    MHD_Daemon* m_pDaemon = nullptr; // owned; released by MHD_stop_daemon in Stop
};
