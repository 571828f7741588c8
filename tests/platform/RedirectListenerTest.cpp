#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/CRedirectListener.h"
#include "platform/CSocketLayer.h"
#include "platform/Socket.h"
#include "support/HttpGet.h"

using platform::CRedirectListener;
using platform::SocketHandle;

namespace
{

using Params = std::map<std::string, std::string>;

// Far more than a loopback request needs; only a listener that never answers reaches it.
constexpr unsigned kGenerousMs = 60000;
// Between two pieces of a request, so that each reaches the listener in a read of its own.
constexpr auto kPiecePause = std::chrono::milliseconds(20);
// The listener's limits.
constexpr std::size_t kMaxHeadBytes = 8 * 1024;
constexpr std::size_t kMaxConnections = 16;
constexpr const char* kPath = "/callback";

// A connection to the listener made with the program's own socket layer, for requests that no
// HTTP library sends.
class CClient
{
public:
    explicit CClient(int port) : m_hSocket(platform::OpenStreamSocket())
    {
        std::uint32_t loopback = 0;
        if (!platform::ResolveIPv4("127.0.0.1", loopback) ||
            !platform::ConnectIPv4(m_hSocket, loopback, static_cast<std::uint16_t>(port),
                                   kGenerousMs))
        {
            platform::CloseSocket(m_hSocket);
            m_hSocket = platform::kNoSocket;
        }
    }
    ~CClient() { platform::CloseSocket(m_hSocket); }
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    bool Connected() const { return m_hSocket != platform::kNoSocket; }

    bool Send(std::string_view text)
    {
        while (!text.empty())
        {
            const long sent = platform::SendSome(m_hSocket, text.data(), text.size());
            if (sent < 0 || (sent == 0 && platform::WaitWritable(m_hSocket, kGenerousMs) != 1))
                return false;
            text.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Everything the listener sends until it closes the connection.
    std::string ReadToClose()
    {
        std::string text;
        char buffer[4096];
        while (platform::WaitReadable(m_hSocket, kGenerousMs) == 1)
        {
            const long got = platform::ReceiveSome(m_hSocket, buffer, sizeof buffer);
            if (got <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

    // Whether the listener has closed the connection, waited for up to a minute.
    bool ClosedByPeer()
    {
        char byte = 0;
        return platform::WaitReadable(m_hSocket, kGenerousMs) == 1 &&
               platform::ReceiveSome(m_hSocket, &byte, 1) <= 0;
    }

private:
    SocketHandle m_hSocket;
};

// The status code of an answer's status line, 0 when it has none.
int StatusOf(const std::string& answer)
{
    const std::string prefix = "HTTP/1.1 ";
    if (answer.rfind(prefix, 0) != 0 || answer.size() < prefix.size() + 3)
        return 0;
    return std::stoi(answer.substr(prefix.size(), 3));
}

// The value of the header field in the answer's head, "" when it has none.
std::string HeaderOf(const std::string& answer, const std::string& name)
{
    const std::size_t at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos || at > answer.find("\r\n\r\n"))
        return {};
    const std::size_t start = at + name.size() + 4;
    return answer.substr(start, answer.find("\r\n", start) - start);
}

std::string BodyOf(const std::string& answer)
{
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// A request to the path whose head, the empty line included, is exactly `size` bytes.
std::string HeadOfSize(std::size_t size)
{
    const std::string start = "GET /callback?code=edge HTTP/1.1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'a') + end;
}

class RedirectListenerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_sockets.IsReady()); }

    platform::CSocketLayer m_sockets;
};

struct RequestCase
{
    const char* name;
    bool silentFirst;                // a connection that never sends anything is opened first
    std::vector<std::string> pieces; // the request, written piece by piece with a pause between
    int status;                      // of the answer
    const char* header;              // a header field the answer has besides the usual ones
    bool redirect;                   // the request is the redirect: the wait ends with `params`
    Params params;                   // otherwise the wait goes on and takes a proper one after it
};

const RequestCase kRequestCases[] = {
    {"SplitOverSeveralWrites",
     false,
     {"GET /callback?co", "de=x%20y&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n", "\r", "\n"},
     200,
     "Cache-Control: no-store",
     true,
     {{"code", "x y"}, {"state", "s"}}},
    {"SilentSpeculativeConnectionFirst",
     true,
     {"GET /callback?code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
     200,
     "Cache-Control: no-store",
     true,
     {{"code", "1"}}},
    {"BareLineFeedsOfHttp10",
     false,
     {"GET /callback?code=2 HTTP/1.0\nHost: x\n\n"},
     200,
     "",
     true,
     {{"code", "2"}}},
    {"FragmentIsNoPartOfTheQuery",
     false,
     {"GET /callback?code=3#part HTTP/1.1\r\n\r\n"},
     200,
     "",
     true,
     {{"code", "3"}}},
    {"HeadOfExactlyTheLimit",
     false,
     {HeadOfSize(kMaxHeadBytes)},
     200,
     "",
     true,
     {{"code", "edge"}}},
    {"HeadOverTheLimit", false, {HeadOfSize(kMaxHeadBytes + 1)}, 431, "", false, {}},
    {"OtherPath",
     false,
     {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
     404,
     "",
     false,
     {}},
    {"PathIsComparedExactly",
     false,
     {"GET /callback/?code=4 HTTP/1.1\r\n\r\n"},
     404,
     "",
     false,
     {}},
    {"PostToThePathBodyUnread",
     false,
     {"POST /callback HTTP/1.1\r\nContent-Length: 11\r\n\r\ncode=stolen"},
     405,
     "Allow: GET",
     false,
     {}},
    {"NoVersion", false, {"GET /callback?code=5\r\n\r\n"}, 400, "", false, {}},
    {"EmptyTarget", false, {"GET  /callback?code=6 HTTP/1.1\r\n\r\n"}, 400, "", false, {}},
    {"NotHttp1", false, {"GET /callback?code=7 HTTP/2.0\r\n\r\n"}, 400, "", false, {}},
    {"ControlCharacterInTarget",
     false,
     {"GET /callback?code=\x01 HTTP/1.1\r\n\r\n"},
     400,
     "",
     false,
     {}},
};

// The row's name in a failure message, rather than its bytes.
void PrintTo(const RequestCase& row, std::ostream* out)
{
    *out << row.name;
}

class RedirectListenerRequestTest : public RedirectListenerTest,
                                    public ::testing::WithParamInterface<RequestCase>
{
};

} // namespace

// A request to another path is answered 404 and the wait goes on; the redirect's query comes
// back decoded (RFC 8252 section 7.3) and the browser gets the page with the text escaped. The
// browser is the system's HTTP client.
// A redirect the caller judges not its own is answered with the caller's page and waited
// past; the one that ends the wait gets the page of its outcome.
TEST_F(RedirectListenerTest, ARedirectJudgedForeignIsAnsweredAndWaitedPast)
{
    CRedirectListener listener;
    std::string error;
    ASSERT_TRUE(listener.Listen(error)) << error;
    testsupport::HttpReply foreign;
    testsupport::HttpReply own;
    std::thread browser(
        [&]
        {
            foreign = testsupport::HttpGet(listener.Port(), "/callback?code=c&state=other");
            own = testsupport::HttpGet(listener.Port(), "/callback?code=c&state=mine");
        });
    const CRedirectListener::Judge judge = [](const Params& query)
    {
        const bool mine = query.at("state") == "mine";
        return CRedirectListener::Verdict{mine, mine ? "Signed in" : "Not this sign-in"};
    };
    Params params;
    const bool arrived = listener.WaitForRedirect(kPath, judge, kGenerousMs, {}, params, error);
    browser.join();
    ASSERT_TRUE(arrived) << error;
    EXPECT_EQ(params.at("state"), "mine");
    EXPECT_NE(foreign.body.find("Not this sign-in"), std::string::npos) << foreign.body;
    EXPECT_NE(own.body.find("Signed in"), std::string::npos) << own.body;
}

TEST_F(RedirectListenerTest, TakesTheRedirectsQueryAndAnswersOtherPaths404)
{
    CRedirectListener listener;
    std::string error;
    ASSERT_TRUE(listener.Listen(error)) << error;
    ASSERT_GT(listener.Port(), 0);

    testsupport::HttpReply other;
    testsupport::HttpReply redirect;
    std::thread browser(
        [&]
        {
            other = testsupport::HttpGet(listener.Port(), "/favicon.ico");
            redirect = testsupport::HttpGet(
                listener.Port(), "/callback?code=a%20b%2Bc+d%C3%A9&state=x%26y&state=second&flag");
        });
    Params params;
    const bool arrived = listener.WaitForRedirect(kPath, "Signed in <as> \"list\" & done",
                                                  kGenerousMs, {}, params, error);
    browser.join();

    ASSERT_TRUE(arrived) << error;
    const Params expected = {{"code", "a b+c d\xC3\xA9"}, {"state", "x&y"}, {"flag", ""}};
    EXPECT_EQ(params, expected);
    EXPECT_EQ(other.status, 404);
    EXPECT_EQ(redirect.status, 200);
    EXPECT_NE(redirect.body.find("Signed in &lt;as&gt; &quot;list&quot; &amp; done"),
              std::string::npos)
        << redirect.body;

    // The sign-in is over: the listener has stopped.
    EXPECT_FALSE(listener.WaitForRedirect(kPath, "done", kGenerousMs, {}, params, error));
    EXPECT_EQ(error, "the redirect listener is not listening");
    EXPECT_FALSE(CClient(listener.Port()).Connected());
}

TEST_F(RedirectListenerTest, WaitsEndWithTheirReason)
{
    Params params;
    std::string error;
    CRedirectListener idle;
    EXPECT_FALSE(idle.WaitForRedirect(kPath, "done", kGenerousMs, {}, params, error));
    EXPECT_EQ(error, "the redirect listener is not listening");

    CRedirectListener listener;
    ASSERT_TRUE(listener.Listen(error)) << error;
    int asked = 0;
    EXPECT_FALSE(listener.WaitForRedirect(
        kPath, "done", kGenerousMs, [&asked] { return ++asked > 2; }, params, error));
    EXPECT_EQ(error, "cancelled while waiting for the browser");
    EXPECT_TRUE(params.empty());

    EXPECT_FALSE(listener.WaitForRedirect(kPath, "done", 120, {}, params, error));
    EXPECT_EQ(error, "timed out waiting for the browser's redirect");
}

// Beyond the limit the connection quiet longest is closed to make room, and the newest one is
// served.
TEST_F(RedirectListenerTest, MoreConnectionsThanTheLimitCloseTheOldest)
{
    CRedirectListener listener;
    std::string error;
    ASSERT_TRUE(listener.Listen(error)) << error;

    bool oldestClosed = false;
    std::string answer;
    std::thread browser(
        [&]
        {
            std::vector<std::unique_ptr<CClient>> clients;
            for (std::size_t i = 0; i <= kMaxConnections; ++i)
            {
                clients.push_back(std::make_unique<CClient>(listener.Port()));
                std::this_thread::sleep_for(kPiecePause);
            }
            oldestClosed = clients.front()->ClosedByPeer();
            clients.back()->Send("GET /callback?code=last HTTP/1.1\r\n\r\n");
            answer = clients.back()->ReadToClose();
        });
    Params params;
    const bool arrived = listener.WaitForRedirect(kPath, "done", kGenerousMs, {}, params, error);
    browser.join();

    ASSERT_TRUE(arrived) << error;
    EXPECT_TRUE(oldestClosed);
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    EXPECT_EQ(params, (Params{{"code", "last"}}));
}

// One request over the program's own sockets: the answer it gets, and whether the wait ended
// with it or went on to the next, proper redirect.
TEST_P(RedirectListenerRequestTest, AnswersAsTheRequestDeserves)
{
    const RequestCase& row = GetParam();
    CRedirectListener listener;
    std::string error;
    ASSERT_TRUE(listener.Listen(error)) << error;

    std::string answer;
    testsupport::HttpReply after;
    std::thread browser(
        [&]
        {
            std::unique_ptr<CClient> silent;
            if (row.silentFirst)
                silent = std::make_unique<CClient>(listener.Port());
            CClient client(listener.Port());
            for (const std::string& piece : row.pieces)
            {
                client.Send(piece);
                std::this_thread::sleep_for(kPiecePause);
            }
            answer = client.ReadToClose();
            if (!row.redirect)
                after = testsupport::HttpGet(listener.Port(), "/callback?code=after");
        });
    Params params;
    const bool arrived = listener.WaitForRedirect(kPath, "done", kGenerousMs, {}, params, error);
    browser.join();

    ASSERT_TRUE(arrived) << error;
    EXPECT_EQ(StatusOf(answer), row.status) << answer;
    EXPECT_EQ(HeaderOf(answer, "Connection"), "close") << answer;
    EXPECT_EQ(HeaderOf(answer, "Content-Length"), std::to_string(BodyOf(answer).size())) << answer;
    if (*row.header != '\0')
    {
        EXPECT_NE(answer.find(std::string("\r\n") + row.header + "\r\n"), std::string::npos)
            << answer;
    }
    if (row.redirect)
    {
        EXPECT_EQ(params, row.params);
    }
    else
    {
        EXPECT_EQ(after.status, 200);
        EXPECT_EQ(params, (Params{{"code", "after"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, RedirectListenerRequestTest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });
