// SMTP conversations over the in-memory stream: no sockets, so they run on every platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransportFixtures.h"
#include "support/CMemoryStream.h"

using testsupport::CMemoryStream;

namespace
{

constexpr const char* kGreetingName = "client.example.org";

SmtpSettings PlainSettings(SmtpLoginMode login = SmtpLoginMode::none)
{
    SmtpSettings settings;
    settings.server = "mx.example.org";
    settings.login = login;
    settings.user = "owner";
    settings.password = "s3cret!";
    settings.timeoutMs = 5000;
    return settings;
}

// One whole transaction with a short message; true when the server accepted it.
bool SendOne(CTestSmtpConnection& smtp)
{
    return smtp.MailFrom("list@example.org") && smtp.RcptTo("a@example.org") && smtp.StartData() &&
           smtp.SendData("Subject: x\r\n\r\nHi\r\n") && smtp.EndData();
}

// The server's side of a clean HELO session with one transaction, in the pieces a server
// might write them.
void ServeCleanSession(CMemoryStream& server)
{
    server.Serve("220 mx ready\r\n")
        .Serve("250 mx\r\n")
        .Serve("250 sender ok\r\n")
        .Serve("250 ")
        .Serve("recipient ok\r\n")
        .Serve("354 go ahead\r\n")
        .Serve("250 queued\r\n")
        .Serve("221 bye\r\n");
}

constexpr const char* kCleanTranscript = "HELO client.example.org\r\n"
                                         "MAIL FROM:<list@example.org>\r\n"
                                         "RCPT TO:<a@example.org>\r\n"
                                         "DATA\r\n"
                                         "Subject: x\r\n\r\nHi\r\n.\r\n"
                                         "QUIT\r\n";

} // namespace

TEST(SmtpTranscript, HeloSessionWithOneMessage)
{
    CMemoryStream server;
    ServeCleanSession(server);
    CTestSmtpConnection smtp;
    smtp.SetConnector(server.Connector());
    smtp.SetGreetingName(kGreetingName);
    ASSERT_EQ(smtp.Open(PlainSettings()), "");
    EXPECT_TRUE(SendOne(smtp)) << smtp.LastResponse();
    EXPECT_TRUE(smtp.QuitAndWait());
    EXPECT_EQ(server.Written(), kCleanTranscript);
    EXPECT_TRUE(server.WasClosed());
}

// A server that takes three bytes per send gets the same bytes in the same order.
TEST(SmtpTranscript, ShortWritesSendTheSameBytes)
{
    CMemoryStream server;
    ServeCleanSession(server);
    server.LimitSends(3);
    CTestSmtpConnection smtp;
    smtp.SetConnector(server.Connector());
    smtp.SetGreetingName(kGreetingName);
    ASSERT_EQ(smtp.Open(PlainSettings()), "");
    EXPECT_TRUE(SendOne(smtp));
    EXPECT_TRUE(smtp.QuitAndWait());
    EXPECT_EQ(server.Written(), kCleanTranscript);
}

TEST(SmtpTranscript, AuthLoginOverAMultiLineEhloReplySplitAcrossWrites)
{
    CMemoryStream server;
    server.Serve("220 mx\n")
        .Serve("250-mx greets you\r\n250-AU")
        .Serve("TH LOGIN\r\n250 8BITMIME\r\n")
        .Serve("334 VXNlcm5hbWU6\r\n")
        .Serve("334 UGFzc3dvcmQ6\r\n")
        .Serve("235 ok\r\n");
    CTestSmtpConnection smtp;
    smtp.SetConnector(server.Connector());
    smtp.SetGreetingName(kGreetingName);
    EXPECT_EQ(smtp.Open(PlainSettings(SmtpLoginMode::authLogin)), "");
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"EHLO client.example.org", "AUTH LOGIN",
                                                        "b3duZXI=", "czNjcmV0IQ=="}));
    smtp.Close();
}

TEST(SmtpTranscript, FailedOpeningsNameTheirCause)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> pieces;
        SmtpLoginMode login;
        TlsMode tls;
        std::string response;
        std::vector<std::string> lines; // the client's lines, an unterminated rest last
    };
    const Case cases[] = {
        {"refused greeting",
         {"554 go away\r\n", "221 bye\r\n"},
         SmtpLoginMode::none,
         TlsMode::none,
         "554 go away ",
         {"QUIT"}},
        {"mixed codes",
         {"220 hi\r\n", "250-Thanks\r\n554 no\r\n", "221 bye\r\n"},
         SmtpLoginMode::authLogin,
         TlsMode::none,
         "Reply lines with different codes: 250-Thanks / 554 no ",
         {"EHLO client.example.org", "QUIT"}},
        {"refused login",
         {"220 hi\r\n", "250 mx\r\n", "535 no\r\n", "221 bye\r\n"},
         SmtpLoginMode::authLogin,
         TlsMode::none,
         "535 no ",
         {"EHLO client.example.org", "AUTH LOGIN", "QUIT"}},
        {"no login step",
         {"220 hi\r\n", "250 mx\r\n", "221 bye\r\n"},
         SmtpLoginMode::extendedHello,
         TlsMode::none,
         "AUTH 3 has no login step ",
         {"EHLO client.example.org", "QUIT"}},
        {"closed after greeting",
         {"220 hi\r\n"},
         SmtpLoginMode::none,
         TlsMode::none,
         " ",
         {"HELO client.example.org", "QUIT"}},
        {"no STARTTLS",
         {"220 hi\r\n", "250-mx\r\n250 AUTH LOGIN\r\n", "221 bye\r\n"},
         SmtpLoginMode::none,
         TlsMode::upgrade,
         "STARTTLS not offered ",
         {"EHLO client.example.org", "QUIT"}},
        {"STARTTLS refused",
         {"220 hi\r\n", "250-mx\r\n250 STARTTLS\r\n", "454 not now\r\n", "221 bye\r\n"},
         SmtpLoginMode::none,
         TlsMode::upgrade,
         "STARTTLS refused: 454 not now ",
         {"EHLO client.example.org", "STARTTLS", "QUIT"}},
        // TLS needs a socket: the in-memory stream ends the attempt without another word.
        {"TLS from the first byte",
         {"220 hi\r\n"},
         SmtpLoginMode::none,
         TlsMode::implicit,
         "TLS handshake failed: no plain connection ",
         {}},
    };
    for (const Case& c : cases)
    {
        CMemoryStream server;
        for (const std::string& piece : c.pieces)
            server.Serve(piece);
        CSendSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        smtp.SetGreetingName(kGreetingName);
        SmtpSettings settings = PlainSettings(c.login);
        settings.tls = c.tls;
        EXPECT_EQ(smtp.Open(settings), c.response) << c.name;
        EXPECT_FALSE(smtp.IsConnected()) << c.name;
        EXPECT_EQ(server.Lines(), c.lines) << c.name;
    }
}

TEST(SmtpTranscript, RefusedConnectionAndUnknownTls)
{
    CMemoryStream server;
    CSendSmtpConnection smtp;
    smtp.SetConnector(server.Connector(0));
    EXPECT_EQ(smtp.Open(PlainSettings()), " ");
    SmtpSettings unknown = PlainSettings();
    unknown.tls = TlsMode::unknown;
    unknown.tlsSetting = 7;
    EXPECT_EQ(smtp.Open(unknown), "Unknown TLS setting 7 ");
    EXPECT_EQ(server.Operations(), 0);
}

TEST(SmtpTranscript, RecipientRepliesAndMixedCodes)
{
    struct Case
    {
        std::string rcptReply;
        bool accepted;
        std::string response;
    };
    const Case cases[] = {
        {"250 ok\r\n", true, "250 ok"},
        {"251 will forward\r\n", true, "251 will forward"},
        {"550 no such user\r\n", false, "550 no such user"},
        {"250-Thanks\r\n550 no\r\n", false,
         "Reply lines with different codes: 250-Thanks / 550 no"},
        {"450 try later\n", false, "450 try later"},
    };
    for (const Case& c : cases)
    {
        CMemoryStream server;
        server.Serve("220 hi\r\n").Serve("250 mx\r\n").Serve("250 ok\r\n").Serve(c.rcptReply);
        CTestSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        smtp.SetGreetingName(kGreetingName);
        ASSERT_EQ(smtp.Open(PlainSettings()), "");
        EXPECT_TRUE(smtp.MailFrom("list@example.org"));
        EXPECT_EQ(smtp.RcptTo("a@example.org"), c.accepted) << c.rcptReply;
        EXPECT_EQ(smtp.LastResponse(), c.response) << c.rcptReply;
        smtp.Close();
    }
}

// Every operation of a clean session fails in turn: the transaction is never taken as sent.
TEST(SmtpTranscript, EveryFailingOperationFailsTheTransaction)
{
    int operations = 0;
    {
        CMemoryStream server;
        ServeCleanSession(server);
        CTestSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        smtp.SetGreetingName(kGreetingName);
        ASSERT_EQ(smtp.Open(PlainSettings()), "");
        ASSERT_TRUE(SendOne(smtp));
        operations = server.Operations();
        smtp.Close();
    }
    ASSERT_GT(operations, 10);
    for (int n = 1; n <= operations; ++n)
    {
        CMemoryStream server;
        ServeCleanSession(server);
        server.FailOperation(n);
        CTestSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        smtp.SetGreetingName(kGreetingName);
        const std::string opened = smtp.Open(PlainSettings());
        const bool sent = opened.empty() && SendOne(smtp);
        EXPECT_FALSE(sent) << n;
        smtp.Close();
    }
}

TEST(SmtpTranscript, SendTimeOutAndCancelAreNamed)
{
    CMemoryStream stalled;
    stalled.Serve("220 hi\r\n").Serve("250 mx\r\n");
    stalled.FailOperation(6, platform::SocketStop::timedOut); // the MAIL FROM send
    CTestSmtpConnection smtp;
    smtp.SetConnector(stalled.Connector());
    smtp.SetGreetingName(kGreetingName);
    ASSERT_EQ(smtp.Open(PlainSettings()), "");
    EXPECT_FALSE(smtp.MailFrom("list@example.org"));
    EXPECT_EQ(smtp.LastResponse(), "Send timed out");
    EXPECT_FALSE(smtp.IsConnected());

    CMemoryStream server;
    server.Serve("220 hi\r\n").Serve("250 mx\r\n");
    CTestSmtpConnection cancelled;
    bool abort = false;
    cancelled.SetCancelCheck([&abort] { return abort; });
    cancelled.SetConnector(server.Connector());
    cancelled.SetGreetingName(kGreetingName);
    ASSERT_EQ(cancelled.Open(PlainSettings()), "");
    abort = true;
    EXPECT_FALSE(cancelled.MailFrom("list@example.org"));
    EXPECT_TRUE(cancelled.WasCancelled());
    EXPECT_EQ(cancelled.LastResponse(), "Abort requested");
    cancelled.Close();
    EXPECT_EQ(server.Lines().back(), "MAIL FROM:<list@example.org>"); // no QUIT after it
}

TEST(SmtpTranscript, SilentServerTimesOut)
{
    CMemoryStream server;
    server.Serve("220 hi\r\n").StaySilent();
    CSendSmtpConnection smtp;
    smtp.SetConnector(server.Connector());
    smtp.SetGreetingName(kGreetingName);
    SmtpSettings settings = PlainSettings();
    settings.timeoutMs = 200;
    EXPECT_EQ(smtp.Open(settings), "Connection timed out ");
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"HELO client.example.org"}));
}
