#include "platform/CRedirectListener.h"

// The little of HTTP/1.1 (RFC 9112) that a browser's redirect needs: the request line is read,
// the header fields are only waited past, and every answer closes its connection.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RedirectPage.h"
#include "platform/UrlEncoding.h"

namespace platform
{

namespace
{

using Clock = std::chrono::steady_clock;

// A browser opens a few connections at once (the page, a favicon, a speculative one that may
// never send anything); more than this is not a browser, and the one quiet longest makes room.
constexpr std::size_t kMaxConnections = 16;
// Connections the system holds for the listener until it takes them: as many as it serves.
constexpr int kBacklog = static_cast<int>(kMaxConnections);
// The longest request head read, the empty line that ends it included: 8 KiB, the limit common
// HTTP servers set by default; a redirect's address with its code and state is a fraction of it.
constexpr std::size_t kMaxHeadBytes = 8 * 1024;
// A connection that has not sent its whole request head this long after it was taken is closed.
constexpr auto kHeadTime = std::chrono::seconds(10);
// How long an answer may take to go out, so that a browser that never reads cannot hold the
// listener.
constexpr unsigned kAnswerMs = 2000;
// What an answered connection still has waiting is read and dropped before it is closed, up to
// this much: a socket closed with unread input resets the connection, and the browser may lose
// the answer with it (RFC 9112 section 9.6).
constexpr std::size_t kDropBytes = 64 * 1024;
// Bytes dropped at a time.
constexpr std::size_t kDropChunk = 4096;

constexpr const char* kTextNotListening = "the redirect listener is not listening";
constexpr const char* kTextCancelled = "cancelled while waiting for the browser";
constexpr const char* kTextTimedOut = "timed out waiting for the browser's redirect";
constexpr const char* kTextFailed = "the redirect listener failed";
constexpr const char* kTextNoListen = "cannot listen on 127.0.0.1 for the browser's redirect";
constexpr const char* kTextNoPort = "cannot tell the port of the redirect listener";

constexpr std::string_view kMethodGet = "GET";
constexpr std::string_view kVersionPrefix = "HTTP/1.";

// The answers (RFC 9110 section 15). Each closes its connection: a browser sends nothing more
// that this listener wants.
constexpr const char* kStatusOk = "200 OK";
constexpr const char* kStatusBadRequest = "400 Bad Request";
constexpr const char* kStatusNotFound = "404 Not Found";
constexpr const char* kStatusNotAllowed = "405 Method Not Allowed";
// RFC 6585 section 5.
constexpr const char* kStatusHeadTooLarge = "431 Request Header Fields Too Large";
// RFC 9110 section 15.5.6: a 405 names the methods the resource takes.
constexpr const char* kAllowGet = "Allow: GET\r\n";
// Status, media type, body length and extra header lines. The address of the page holds the
// authorization code, so no cache may keep the answer.
constexpr std::string_view kStatusLineStart = "HTTP/1.1 ";
constexpr std::string_view kContentType = "\r\nContent-Type: ";
constexpr std::string_view kContentLength = "\r\nContent-Length: ";
constexpr std::string_view kHeadEnd = "\r\nCache-Control: no-store\r\nConnection: close\r\n";

// One connection from the browser and the part of its request head read so far; closes its
// socket.
struct Connection
{
    Connection(SocketHandle taken, Clock::time_point now)
        : socket(taken), deadline(now + kHeadTime), heard(now)
    {
    }
    ~Connection() { CloseSocket(socket); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SocketHandle socket;
    std::string head;
    Clock::time_point deadline; // by when the whole head must have come
    Clock::time_point heard;    // when it last sent something, or was taken
};

// What reading a connection came to.
enum class Outcome
{
    Waiting,  // its head is not complete yet
    Closed,   // it went away, or was answered other than with the redirect page
    Redirect, // the redirect came and was answered
};

// The request line's parts (RFC 9112 section 3): method SP request-target SP HTTP-version.
struct RequestLine
{
    std::string_view method;
    std::string_view target;
};

// A character of a token, such as the method (RFC 9110 section 5.6.2).
bool IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A visible ASCII character, the only kind a request-target holds (RFC 3986 section 2).
bool IsVisible(char c)
{
    return c > ' ' && c < '\x7F';
}

// Where the head ends: just past the empty line after the header fields (RFC 9112 section 2.1),
// a line ending in CRLF or in a bare LF (section 2.2); npos while it has not come. The search
// starts where the previous read ended, less the two bytes an end split by it may have there.
std::size_t HeadEnd(std::string_view data, std::size_t from)
{
    for (std::size_t pos = data.find('\n', from > 2 ? from - 2 : 0); pos != std::string_view::npos;
         pos = data.find('\n', pos + 1))
    {
        if (data.substr(pos + 1, 1) == "\n")
            return pos + 2;
        if (data.substr(pos + 1, 2) == "\r\n")
            return pos + 3;
    }
    return std::string_view::npos;
}

// Reads the request line at the start of the head; false when it is not one of HTTP/1.x.
bool ParseRequestLine(std::string_view head, RequestLine& line)
{
    std::string_view text = head.substr(0, head.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    const std::size_t first = text.find(' ');
    const std::size_t second =
        first == std::string_view::npos ? std::string_view::npos : text.find(' ', first + 1);
    if (second == std::string_view::npos)
        return false;
    line.method = text.substr(0, first);
    line.target = text.substr(first + 1, second - first - 1);
    const std::string_view version = text.substr(second + 1);
    return !line.method.empty() &&
           std::all_of(line.method.begin(), line.method.end(), IsTokenChar) &&
           !line.target.empty() && std::all_of(line.target.begin(), line.target.end(), IsVisible) &&
           version.size() == kVersionPrefix.size() + 1 && version.starts_with(kVersionPrefix) &&
           version.back() >= '0' && version.back() <= '9';
}

// Writes the whole text within the answer time, with the cancel check between slices; false
// when it could not (the browser does not read or went away, or the wait was cancelled).
bool WriteAll(SocketHandle socket, std::string_view text, const CancelCheck& cancel)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
    for (;;)
    {
        const long sent = SendSome(socket, text.data(), text.size());
        if (sent < 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(sent));
        if (text.empty())
            return true;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || (cancel && cancel()))
            return false;
        const auto slice = static_cast<unsigned>(std::min<long long>(left, kCancelSliceMs));
        if (WaitWritable(socket, slice) < 0)
            return false;
    }
}

// Reads and drops what the connection still has waiting, so that closing it ends it in order.
void DropWaitingInput(SocketHandle socket)
{
    char buffer[kDropChunk];
    for (std::size_t dropped = 0; dropped < kDropBytes && WaitReadable(socket, 0) == 1;)
    {
        const long got = ReceiveSome(socket, buffer, sizeof buffer);
        if (got <= 0)
            break;
        dropped += static_cast<std::size_t>(got);
    }
}

// Answers the request; the connection is closed after it by its owner.
void Answer(SocketHandle socket, const char* status, std::string_view body, const char* extra,
            const CancelCheck& cancel)
{
    std::string text;
    text.append(kStatusLineStart).append(status);
    text.append(kContentType).append(kRedirectPageType);
    text.append(kContentLength).append(std::to_string(body.size()));
    text.append(kHeadEnd).append(extra).append("\r\n");
    text += body;
    if (WriteAll(socket, text, cancel))
        DropWaitingInput(socket);
}

// Reads what the connection has sent and answers it once its head is complete (or too long).
// Only the request line is judged: the redirect is a GET whose path, the target before '?', is
// `path` exactly; its query, up to any '#', goes to `params`.
Outcome Serve(Connection& connection, const std::string& path,
              const CRedirectListener::Judge& judge, const CancelCheck& cancel,
              std::map<std::string, std::string>& params)
{
    // 1. More of the head, never past the limit.
    std::string& head = connection.head;
    const std::size_t before = head.size();
    head.resize(kMaxHeadBytes);
    const long got = ReceiveSome(connection.socket, head.data() + before, kMaxHeadBytes - before);
    head.resize(before + static_cast<std::size_t>(std::max(got, 0L)));
    if (got <= 0)
        return Outcome::Closed;
    connection.heard = Clock::now();

    // 2. Its end, within the limit.
    if (HeadEnd(head, before) == std::string_view::npos)
    {
        if (head.size() < kMaxHeadBytes)
            return Outcome::Waiting;
        Answer(connection.socket, kStatusHeadTooLarge, {}, "", cancel);
        return Outcome::Closed;
    }

    // 3. The request line.
    RequestLine line;
    if (!ParseRequestLine(head, line))
    {
        Answer(connection.socket, kStatusBadRequest, {}, "", cancel);
        return Outcome::Closed;
    }
    const std::size_t mark = line.target.find('?');
    if (line.target.substr(0, mark) != path)
    {
        Answer(connection.socket, kStatusNotFound, kNotFoundPage, "", cancel);
        return Outcome::Closed;
    }
    if (line.method != kMethodGet)
    {
        Answer(connection.socket, kStatusNotAllowed, {}, kAllowGet, cancel);
        return Outcome::Closed;
    }

    // 4. The redirect.
    std::string_view query =
        mark == std::string_view::npos ? std::string_view() : line.target.substr(mark + 1);
    query = query.substr(0, query.find('#'));
    params = ParseQuery(query);
    const CRedirectListener::Verdict verdict = judge(params);
    Answer(connection.socket, kStatusOk, RedirectPage(verdict.pageText), "", cancel);
    if (verdict.done)
        return Outcome::Redirect;
    params.clear();
    return Outcome::Closed;
}

} // namespace

// Driven from WaitForRedirect's own thread alone: connections that come before or between waits
// queue in the listening socket.
struct CRedirectListener::State
{
    SocketHandle listening = kNoSocket;
    int port = 0;
    std::vector<std::unique_ptr<Connection>> connections;

    ~State() { Stop(); }

    // Takes no more connections and closes those open.
    void Stop()
    {
        connections.clear();
        CloseSocket(listening);
        listening = kNoSocket;
    }

    // Takes the connections waiting; beyond the limit the one quiet longest makes room. False
    // when the system fails the accept.
    bool Take()
    {
        for (std::size_t taken = 0; taken < kMaxConnections; ++taken)
        {
            SocketHandle socket = kNoSocket;
            const int accepted = AcceptConnection(listening, socket);
            if (accepted <= 0)
                return accepted == 0;
            auto connection = std::make_unique<Connection>(socket, Clock::now());
            // Winsock's sends block until the stack has taken the piece: bounded like the
            // answer.
            SetSendTimeout(socket, kAnswerMs);
            if (connections.size() >= kMaxConnections)
                connections.erase(std::min_element(connections.begin(), connections.end(),
                                                   [](const auto& a, const auto& b)
                                                   { return a->heard < b->heard; }));
            connections.push_back(std::move(connection));
        }
        return true;
    }
};

CRedirectListener::CRedirectListener() : m_pState(std::make_unique<State>()) {}

CRedirectListener::~CRedirectListener() = default;

bool CRedirectListener::Listen(std::string& error)
{
    State& state = *m_pState;
    if (state.listening != kNoSocket)
        return true;
    // The loopback address alone (RFC 8252 section 8.3), at a port the system picks.
    const SocketHandle listening = ListenOnLoopback(kBacklog);
    if (listening == kNoSocket)
    {
        error = kTextNoListen;
        return false;
    }
    const std::uint16_t port = BoundPort(listening);
    if (port == 0)
    {
        CloseSocket(listening);
        error = kTextNoPort;
        return false;
    }
    state.listening = listening;
    state.port = port;
    return true;
}

int CRedirectListener::Port() const
{
    return m_pState->port;
}

bool CRedirectListener::WaitForRedirect(const std::string& path, const std::string& pageText,
                                        unsigned timeoutMs, const CancelCheck& cancel,
                                        std::map<std::string, std::string>& params,
                                        std::string& error)
{
    const Judge always = [&pageText](const std::map<std::string, std::string>&) {
        return Verdict{true, pageText};
    };
    return WaitForRedirect(path, always, timeoutMs, cancel, params, error);
}

bool CRedirectListener::WaitForRedirect(const std::string& path, const Judge& judge,
                                        unsigned timeoutMs, const CancelCheck& cancel,
                                        std::map<std::string, std::string>& params,
                                        std::string& error)
{
    params.clear();
    State& state = *m_pState;
    if (state.listening == kNoSocket)
    {
        error = kTextNotListening;
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<SocketHandle> watched;
    std::vector<bool> readable;
    for (;;)
    {
        // 1. The caller's cancel and the time allowed.
        if (cancel && cancel())
        {
            error = kTextCancelled;
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline)
        {
            error = kTextTimedOut;
            return false;
        }

        // 2. Connections that have not sent their head in time are closed.
        std::erase_if(state.connections,
                      [now](const auto& connection) { return connection->deadline <= now; });

        // 3. One slice of waiting for a connection to take or a request to read; it ends early
        // when a connection's time for its head runs out.
        auto until = std::min(deadline, now + std::chrono::milliseconds(kCancelSliceMs));
        watched.assign(1, state.listening);
        for (const auto& connection : state.connections)
        {
            until = std::min(until, connection->deadline);
            watched.push_back(connection->socket);
        }
        const auto slice = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        const int ready = WaitAnyReadable(watched, static_cast<unsigned>(slice), readable);
        if (ready < 0)
        {
            error = kTextFailed;
            return false;
        }

        // 4. The requests, as far as they have come.
        std::vector<std::unique_ptr<Connection>> open;
        for (std::size_t i = 0; i < state.connections.size(); ++i)
        {
            auto& connection = state.connections[i];
            const Outcome outcome = readable[i + 1]
                                        ? Serve(*connection, path, judge, cancel, params)
                                        : Outcome::Waiting;
            if (outcome == Outcome::Redirect)
            {
                // The sign-in is over.
                state.Stop();
                return true;
            }
            if (outcome == Outcome::Waiting)
                open.push_back(std::move(connection));
        }
        state.connections = std::move(open);

        // 5. New connections.
        if (readable[0] && !state.Take())
        {
            error = kTextFailed;
            return false;
        }
    }
}

} // namespace platform
