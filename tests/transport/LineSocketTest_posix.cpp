#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "support/ScriptedServer.h"
#include "transport/CLineSocket.h"

using namespace std::chrono_literals;
using testsupport::CScriptedServer;

namespace
{

ReadParams SmtpParams(unsigned timeoutMs = 2000)
{
    ReadParams params;
    params.startCapacity = 256;
    params.growthStep = 4096;
    params.idleTimeoutMs = timeoutMs;
    params.pollIntervalMs = 50;
    return params;
}

class LineSocketTest : public testing::Test
{
protected:
    void Connect()
    {
        server.Start();
        ASSERT_TRUE(socket.Create());
        ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
    }
    void TearDown() override
    {
        socket.Close();
        EXPECT_TRUE(server.Finish()) << server.Failure();
    }

    CScriptedServer server;
    CLineSocket socket;
};

} // namespace

TEST_F(LineSocketTest, GreetingInTwoPiecesIsOneReply)
{
    server.Reply("220 mail.example.org ESMTP").Pause(150ms).Reply("\r\n");
    Connect();
    const ReadResult reply = socket.ReadUntil(SmtpParams());
    EXPECT_EQ(reply.outcome, ReadOutcome::Complete);
    EXPECT_EQ(reply.text, "220 mail.example.org ESMTP");
}

TEST_F(LineSocketTest, ReplyLongerThanTheStartBufferIsCollectedWhole)
{
    const std::string text = "250 " + std::string(296, 'x');
    server.Reply(text + "\r\n");
    Connect();
    const ReadResult reply = socket.ReadUntil(SmtpParams());
    EXPECT_EQ(reply.outcome, ReadOutcome::Complete);
    EXPECT_EQ(reply.text, text);
}

TEST_F(LineSocketTest, SecondLineArrivingLaterStartsTheNextReply)
{
    server.Reply("250-first\r\n").Pause(200ms).Reply("250 second\r\n");
    Connect();
    const ReadResult first = socket.ReadUntil(SmtpParams());
    const ReadResult second = socket.ReadUntil(SmtpParams());
    EXPECT_EQ(first.text, "250-first");
    EXPECT_EQ(second.outcome, ReadOutcome::Complete);
    EXPECT_EQ(second.text, "250 second");
}

TEST_F(LineSocketTest, TimeOutCountsFromTheLastByte)
{
    // Gaps of 400 ms each stay under the 700 ms idle time-out; the total exceeds it.
    server.Reply("2").Pause(400ms).Reply("5").Pause(400ms).Reply("0").Pause(400ms).Reply(" ok\r\n");
    server.Pause(200ms).Reply("250 part").Pause(1500ms);
    Connect();
    const ReadResult trickled = socket.ReadUntil(SmtpParams(700));
    EXPECT_EQ(trickled.outcome, ReadOutcome::Complete);
    EXPECT_EQ(trickled.text, "250 ok");

    const auto start = std::chrono::steady_clock::now();
    const ReadResult silent = socket.ReadUntil(SmtpParams(700));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(silent.outcome, ReadOutcome::TimedOut);
    EXPECT_EQ(silent.text, "250 part");
    EXPECT_GE(waited, 700ms);
    EXPECT_LT(waited, 1400ms);
}

TEST_F(LineSocketTest, ZeroTimeOutTakesOnlyWhatIsWaiting)
{
    server.Reply("220 ready\r\n").Pause(300ms).Reply("250 late\r\n");
    Connect();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(socket.ReadUntil(SmtpParams(0)).text, "220 ready");
    const ReadResult nothing = socket.ReadUntil(SmtpParams(0));
    EXPECT_EQ(nothing.outcome, ReadOutcome::TimedOut);
    EXPECT_EQ(nothing.text, "");
}

TEST_F(LineSocketTest, PeerClosingMidReplyHandsBackThePart)
{
    server.Reply("250 half a li").Hangup();
    Connect();
    const ReadResult reply = socket.ReadUntil(SmtpParams());
    EXPECT_EQ(reply.outcome, ReadOutcome::Closed);
    EXPECT_EQ(reply.text, "250 half a li");
}

TEST_F(LineSocketTest, ReplyBeyondTheLimitIsRefused)
{
    server.Reply("250-" + std::string(CLineSocket::kMaxReplyBytes, 'x') + "\r\n");
    Connect();
    const ReadResult reply = socket.ReadUntil(SmtpParams());
    EXPECT_EQ(reply.outcome, ReadOutcome::TooLong);
    EXPECT_EQ(reply.text.size(), CLineSocket::kMaxReplyBytes);
}

TEST_F(LineSocketTest, SendDeliversABufferLargerThanTheSocketBuffers)
{
    // Several MiB cannot go out in one send call while the peer has not read them yet.
    std::string data;
    for (int i = 0; data.size() < 6 * 1024 * 1024; ++i)
        data += "line " + std::to_string(i) + "\r\n";
    server.Pause(300ms).ExpectData();
    Connect();
    EXPECT_TRUE(socket.Send(data + ".\r\n"));
    socket.Close();
    ASSERT_TRUE(server.Finish()) << server.Failure();
    EXPECT_EQ(server.Data(), data + ".\r\n");
}

TEST_F(LineSocketTest, BareLineFeedEndsALineAndComesBackAsCrLf)
{
    struct Case
    {
        const char* sent;
        const char* text;
    };
    // isComplete below waits for a last line without a hyphen, as SMTP does.
    const Case cases[] = {
        {"250 ok\n", "250 ok"},
        {"+OK ready\n", "+OK ready"},
        {"250-a\n250 b\n", "250-a\r\n250 b"},
        {"250-a\r\n250-b\n250 c\r\n", "250-a\r\n250-b\r\n250 c"},
        {"250 crlf\r\n", "250 crlf"},
    };
    for (const Case& c : cases)
        server.Reply(c.sent).Pause(100ms);
    Connect();
    ReadParams params = SmtpParams();
    params.isComplete = [](std::string_view data)
    {
        const std::size_t start = data.rfind("\r\n");
        const std::string_view last =
            start == std::string_view::npos ? data : data.substr(start + 2);
        return !(last.size() >= 4 && last[3] == '-');
    };
    for (const Case& c : cases)
    {
        const ReadResult reply = socket.ReadUntil(params);
        EXPECT_EQ(reply.outcome, ReadOutcome::Complete) << c.sent;
        EXPECT_EQ(reply.text, c.text);
    }
}

TEST_F(LineSocketTest, TrickledReplyEndsAtItsDeadline)
{
    // One byte every 100 ms never trips the 500 ms idle time-out; the 1 s deadline ends it.
    server.Trickle("250 " + std::string(100, 'x') + "\r\n", 100ms);
    Connect();
    ReadParams params = SmtpParams(500);
    params.deadlineMs = 1000;
    const auto start = std::chrono::steady_clock::now();
    const ReadResult reply = socket.ReadUntil(params);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.outcome, ReadOutcome::TimedOut);
    EXPECT_EQ(reply.text.rfind("250 x", 0), 0u);
    EXPECT_GE(waited, 1000ms);
    EXPECT_LT(waited, 1800ms);
}

TEST(LineSocket, ReplyDeadlineIsFiveIdleTimeOuts)
{
    EXPECT_EQ(CLineSocket::ReplyDeadlineMs(120000), 600000u); // RFC 5321's 10 minutes
    EXPECT_EQ(CLineSocket::ReplyDeadlineMs(0), 0u);
    EXPECT_EQ(CLineSocket::ReplyDeadlineMs(4000000000u), 4294967295u);
}

// Raises the flag after the delay, from another thread, as an abort request does.
class CDelayedFlag
{
public:
    explicit CDelayedFlag(std::chrono::milliseconds delay)
        : m_raise(std::async(std::launch::async,
                             [this, delay]
                             {
                                 std::this_thread::sleep_for(delay);
                                 m_bRaised = true;
                             }))
    {
    }
    platform::CancelCheck Check()
    {
        return [this] { return m_bRaised.load(); };
    }

private:
    std::atomic<bool> m_bRaised{false};
    std::future<void> m_raise;
};

TEST_F(LineSocketTest, CancelCheckCutsAReplyWait)
{
    // A trickle keeps the socket readable all the time: the check must still be asked.
    server.Trickle("250 " + std::string(100, 'x') + "\r\n", 50ms);
    Connect();
    CDelayedFlag abort(300ms);
    socket.SetCancelCheck(abort.Check());
    const auto start = std::chrono::steady_clock::now();
    const ReadResult reply = socket.ReadUntil(SmtpParams(5000));
    EXPECT_EQ(reply.outcome, ReadOutcome::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);
    socket.Close();
}

TEST_F(LineSocketTest, SendToAReaderThatStoppedEndsByIdleTimeOutOrCancel)
{
    const std::string data(32 * 1024 * 1024, 'x'); // far more than the socket buffers hold
    server.Pause(1500ms);
    Connect();
    ASSERT_TRUE(socket.SetSendTimeout(500));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket.Send(data));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(socket.LastStop(), platform::SocketStop::TimedOut);
    EXPECT_GE(waited, 500ms);
    EXPECT_LT(waited, 2s);

    ASSERT_TRUE(socket.SetSendTimeout(10000));
    CDelayedFlag abort(300ms);
    socket.SetCancelCheck(abort.Check());
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket.Send(data));
    EXPECT_EQ(socket.LastStop(), platform::SocketStop::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    socket.Close();
}

TEST(LineSocket, UnresolvableHostFailsWithoutAConnection)
{
    CLineSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Connect("no-such-host.invalid", 25));
}

TEST(LineSocket, RefusedConnectionFails)
{
    int port = 0;
    {
        CScriptedServer closed; // takes a free port and gives it back
        port = closed.Port();
    }
    CLineSocket socket;
    ASSERT_TRUE(socket.Create());
    EXPECT_FALSE(socket.Connect("127.0.0.1", port, 2000));
}
