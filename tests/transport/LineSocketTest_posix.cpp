#include <gtest/gtest.h>

#include <chrono>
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
    params.terminator = "\r\n";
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
    EXPECT_EQ(reply.outcome, ReadOutcome::complete);
    EXPECT_EQ(reply.text, "220 mail.example.org ESMTP");
}

TEST_F(LineSocketTest, ReplyLongerThanTheStartBufferIsCollectedWhole)
{
    const std::string text = "250 " + std::string(296, 'x');
    server.Reply(text + "\r\n");
    Connect();
    const ReadResult reply = socket.ReadUntil(SmtpParams());
    EXPECT_EQ(reply.outcome, ReadOutcome::complete);
    EXPECT_EQ(reply.text, text);
}

TEST_F(LineSocketTest, SecondLineArrivingLaterStartsTheNextReply)
{
    server.Reply("250-first\r\n").Pause(200ms).Reply("250 second\r\n");
    Connect();
    const ReadResult first = socket.ReadUntil(SmtpParams());
    const ReadResult second = socket.ReadUntil(SmtpParams());
    EXPECT_EQ(first.text, "250-first");
    EXPECT_EQ(second.outcome, ReadOutcome::complete);
    EXPECT_EQ(second.text, "250 second");
}

TEST_F(LineSocketTest, TimeOutCountsFromTheLastByte)
{
    // Gaps of 400 ms each stay under the 700 ms idle time-out; the total exceeds it.
    server.Reply("2").Pause(400ms).Reply("5").Pause(400ms).Reply("0").Pause(400ms).Reply(" ok\r\n");
    server.Pause(200ms).Reply("250 part").Pause(1500ms);
    Connect();
    const ReadResult trickled = socket.ReadUntil(SmtpParams(700));
    EXPECT_EQ(trickled.outcome, ReadOutcome::complete);
    EXPECT_EQ(trickled.text, "250 ok");

    const auto start = std::chrono::steady_clock::now();
    const ReadResult silent = socket.ReadUntil(SmtpParams(700));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(silent.outcome, ReadOutcome::timedOut);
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
    EXPECT_EQ(nothing.outcome, ReadOutcome::timedOut);
    EXPECT_EQ(nothing.text, "");
}

TEST_F(LineSocketTest, PeerClosingMidReplyHandsBackThePart)
{
    server.Reply("250 half a li").Hangup();
    Connect();
    const ReadResult reply = socket.ReadUntil(SmtpParams());
    EXPECT_EQ(reply.outcome, ReadOutcome::closed);
    EXPECT_EQ(reply.text, "250 half a li");
}

TEST_F(LineSocketTest, ReplyBeyondTheLimitIsRefused)
{
    server.Reply("250-" + std::string(CLineSocket::kMaxReplyBytes, 'x') + "\r\n");
    Connect();
    const ReadResult reply = socket.ReadUntil(SmtpParams());
    EXPECT_EQ(reply.outcome, ReadOutcome::tooLong);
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
