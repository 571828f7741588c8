// SMTP conversations over the in-memory stream: no sockets, so they run on every platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TransportFixtures.h"
#include "base/Base64.h"
#include "mime/CMailMessage.h"
#include "mime/MessageServices.h"
#include "mime/MessageWalk.h"
#include "platform/Socket.h"
#include "support/CMemoryStream.h"

using testsupport::CMemoryStream;

namespace
{

constexpr const char* kGreetingName = "client.example.org";

SmtpSettings PlainSettings(SmtpLoginMode login = SmtpLoginMode::None)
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
    EXPECT_EQ(smtp.Open(PlainSettings(SmtpLoginMode::AuthLogin)), "");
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
        SessionStep step;               // the step the attempt names as failed
    };
    const Case cases[] = {
        {"refused greeting",
         {"554 go away\r\n", "221 bye\r\n"},
         SmtpLoginMode::None,
         TlsMode::None,
         "554 go away ",
         {"QUIT"},
         SessionStep::Greeting},
        // RFC 5321 section 3.8: a server that answers 421 closes the channel; a QUIT after it
        // would go into a closed connection, and its reply must not replace the server's own.
        {"421 greeting, then the server closes",
         {"421 4.7.0 mx Error: too many connections\r\n"},
         SmtpLoginMode::AuthLogin,
         TlsMode::None,
         "421 4.7.0 mx Error: too many connections ",
         {},
         SessionStep::Greeting},
        {"421 to EHLO",
         {"220 hi\r\n", "421 4.3.2 shutting down\r\n"},
         SmtpLoginMode::AuthLogin,
         TlsMode::None,
         "421 4.3.2 shutting down ",
         {"EHLO client.example.org"},
         SessionStep::Hello},
        {"refused EHLO",
         {"220 hi\r\n", "550 5.7.1 client.example.org: Helo command rejected\r\n", "221 bye\r\n"},
         SmtpLoginMode::AuthLogin,
         TlsMode::None,
         "550 5.7.1 client.example.org: Helo command rejected ",
         {"EHLO client.example.org", "QUIT"},
         SessionStep::Hello},
        {"refused HELO, the server closes without answering QUIT",
         {"220 hi\r\n", "504 5.5.2 <vm>: Helo command rejected: need fully-qualified hostname\r\n"},
         SmtpLoginMode::None,
         TlsMode::None,
         "504 5.5.2 <vm>: Helo command rejected: need fully-qualified hostname ",
         {"HELO client.example.org", "QUIT"},
         SessionStep::Hello},
        {"mixed codes",
         {"220 hi\r\n", "250-Thanks\r\n554 no\r\n", "221 bye\r\n"},
         SmtpLoginMode::AuthLogin,
         TlsMode::None,
         "Reply lines with different codes: 250-Thanks / 554 no ",
         {"EHLO client.example.org", "QUIT"},
         SessionStep::Hello},
        {"refused login",
         {"220 hi\r\n", "250 mx\r\n", "535 no\r\n", "221 bye\r\n"},
         SmtpLoginMode::AuthLogin,
         TlsMode::None,
         "535 no ",
         {"EHLO client.example.org", "AUTH LOGIN", "QUIT"},
         SessionStep::Login},
        {"no login step",
         {"220 hi\r\n", "250 mx\r\n", "221 bye\r\n"},
         SmtpLoginMode::ExtendedHello,
         TlsMode::None,
         "AUTH 3 has no login step ",
         {"EHLO client.example.org", "QUIT"},
         SessionStep::Login},
        {"closed after greeting",
         {"220 hi\r\n"},
         SmtpLoginMode::None,
         TlsMode::None,
         " ",
         {"HELO client.example.org", "QUIT"},
         SessionStep::Hello},
        {"no STARTTLS",
         {"220 hi\r\n", "250-mx\r\n250 AUTH LOGIN\r\n", "221 bye\r\n"},
         SmtpLoginMode::None,
         TlsMode::Upgrade,
         "STARTTLS not offered ",
         {"EHLO client.example.org", "QUIT"},
         SessionStep::TlsRequest},
        {"STARTTLS refused",
         {"220 hi\r\n", "250-mx\r\n250 STARTTLS\r\n", "454 not now\r\n", "221 bye\r\n"},
         SmtpLoginMode::None,
         TlsMode::Upgrade,
         "STARTTLS refused: 454 not now ",
         {"EHLO client.example.org", "STARTTLS", "QUIT"},
         SessionStep::TlsRequest},
        // TLS=0 with a login and STARTTLS announced: the login waits for TLS, and an upgrade
        // that cannot be made ends the attempt, never in clear.
        {"opportunistic STARTTLS refused",
         {"220 hi\r\n", "250-mx\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n",
          "454 4.7.0 TLS not available due to local problem\r\n", "221 bye\r\n"},
         SmtpLoginMode::AuthLogin,
         TlsMode::None,
         "STARTTLS refused: 454 4.7.0 TLS not available due to local problem ",
         {"EHLO client.example.org", "STARTTLS", "QUIT"},
         SessionStep::TlsRequest},
        {"opportunistic STARTTLS agreed, handshake impossible",
         {"220 hi\r\n", "250-mx\r\n250 STARTTLS\r\n", "220 go ahead\r\n"},
         SmtpLoginMode::AuthLoginPlain,
         TlsMode::None,
         "TLS handshake failed: no plain connection ",
         {"EHLO client.example.org", "STARTTLS"},
         SessionStep::TlsHandshake},
        // TLS needs a socket: the in-memory stream ends the attempt without another word.
        {"TLS from the first byte",
         {"220 hi\r\n"},
         SmtpLoginMode::None,
         TlsMode::Implicit,
         "TLS handshake failed: no plain connection ",
         {},
         SessionStep::TlsHandshake},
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
        EXPECT_EQ(smtp.FailedStep(), c.step) << c.name;
    }
}

// A server that closes the connection without a word in the middle of a transaction leaves a
// cause that names the step, never an empty one.
TEST(SmtpTranscript, ASilentCloseNamesTheStepItCut)
{
    const std::vector<std::string> steps = {"220 mx\r\n", "250 mx\r\n", "250 sender ok\r\n",
                                            "250 recipient ok\r\n", "354 go ahead\r\n"};
    const char* const cut[] = {"MAIL FROM", "RCPT TO", "DATA", "the end of the message"};
    for (std::size_t answered = 2; answered <= steps.size(); ++answered)
    {
        CMemoryStream server;
        for (std::size_t i = 0; i < answered; ++i)
            server.Serve(steps[i]);
        CTestSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        smtp.SetGreetingName(kGreetingName);
        ASSERT_EQ(smtp.Open(PlainSettings()), "");
        EXPECT_FALSE(SendOne(smtp));
        EXPECT_EQ(smtp.LastResponse(),
                  std::string("Connection closed by the server, no reply to ") + cut[answered - 2]);
    }
}

// The AUTH=2 login with each mechanism: the one chosen from the settings and the server's AUTH
// list, and the exact lines of the exchange.
TEST(SmtpTranscript, SaslLogins)
{
    constexpr const char* kToken = "ya29.tok";
    constexpr const char* kErrorChallenge =
        "334 eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIn0=\r\n"; // {"status":"401",...}
    struct Case
    {
        const char* name;
        SaslMechanism mechanism;
        bool bearer;
        const char* user;
        std::vector<std::string> pieces; // after the greeting
        std::string response;            // of Open
        std::vector<std::string> lines;  // the client's lines after EHLO
        bool tokenRefused;
    };
    const Case cases[] = {
        {"LOGIN first where both are offered",
         SaslMechanism::Auto,
         false,
         "owner",
         {"250-mx\r\n250 AUTH PLAIN LOGIN\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n",
          "235 ok\r\n"},
         "",
         {"AUTH LOGIN", "b3duZXI=", "czNjcmV0IQ=="},
         false},
        {"PLAIN where LOGIN is not offered, as the initial response",
         SaslMechanism::Auto,
         false,
         "owner",
         {"250-mx\r\n250 AUTH plain\r\n", "235 2.7.0 ok\r\n"},
         "",
         {"AUTH PLAIN AG93bmVyAHMzY3JldCE="},
         false},
        {"PLAIN asked for",
         SaslMechanism::Plain,
         false,
         "owner",
         {"250-mx\r\n250 AUTH LOGIN PLAIN\r\n", "235 ok\r\n"},
         "",
         {"AUTH PLAIN AG93bmVyAHMzY3JldCE="},
         false},
        {"a mechanism the server does not offer",
         SaslMechanism::Login,
         false,
         "owner",
         {"250-mx\r\n250 AUTH PLAIN XOAUTH2\r\n", "221 bye\r\n"},
         "The server offers AUTH PLAIN XOAUTH2; MECHANISM=LOGIN is not among them ",
         {"QUIT"},
         false},
        {"nothing that takes a password",
         SaslMechanism::Auto,
         false,
         "owner",
         {"250-mx\r\n250 AUTH CRAM-MD5\r\n", "221 bye\r\n"},
         "The server offers AUTH CRAM-MD5; neither LOGIN nor PLAIN is among them ",
         {"QUIT"},
         false},
        {"a third LOGIN prompt is cancelled",
         SaslMechanism::Auto,
         false,
         "owner",
         {"250 mx\r\n", "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "334 TW9yZT8=\r\n",
          "501 cancelled\r\n", "221 bye\r\n"},
         "Unexpected login challenge: 334 TW9yZT8= ",
         {"AUTH LOGIN", "b3duZXI=", "czNjcmV0IQ==", "*", "QUIT"},
         false},
        {"OAUTHBEARER first for a token",
         SaslMechanism::Auto,
         true,
         "owner",
         {"250-mx\r\n250 AUTH XOAUTH2 OAUTHBEARER\r\n", "235 ok\r\n"},
         "",
         {"AUTH OAUTHBEARER bixhPW93bmVyLAFhdXRoPUJlYXJlciB5YTI5LnRvawEB"},
         false},
        {"OAUTHBEARER names the user as a GS2 saslname",
         SaslMechanism::OauthBearer,
         true,
         "o=w,ner",
         {"250-mx\r\n250 AUTH OAUTHBEARER\r\n", "235 ok\r\n"},
         "",
         {"AUTH OAUTHBEARER bixhPW89M0R3PTJDbmVyLAFhdXRoPUJlYXJlciB5YTI5LnRvawEB"},
         false},
        {"XOAUTH2 where it alone is offered",
         SaslMechanism::Auto,
         true,
         "owner",
         {"250-mx\r\n250 AUTH PLAIN XOAUTH2\r\n", "235 ok\r\n"},
         "",
         {"AUTH XOAUTH2 dXNlcj1vd25lcgFhdXRoPUJlYXJlciB5YTI5LnRvawEB"},
         false},
        {"XOAUTH2's error challenge is answered with an empty line",
         SaslMechanism::Xoauth2,
         true,
         "owner",
         {"250-mx\r\n250 AUTH XOAUTH2\r\n", kErrorChallenge,
          "535 5.7.8 Username and Password not accepted\r\n", "221 bye\r\n"},
         "535 5.7.8 Username and Password not accepted ",
         {"AUTH XOAUTH2 dXNlcj1vd25lcgFhdXRoPUJlYXJlciB5YTI5LnRvawEB", "", "QUIT"},
         true},
        {"OAUTHBEARER's error challenge is answered with ^A",
         SaslMechanism::OauthBearer,
         true,
         "owner",
         {"250-mx\r\n250 AUTH OAUTHBEARER\r\n", kErrorChallenge,
          "535 5.7.8 Authentication failed\r\n", "221 bye\r\n"},
         "535 5.7.8 Authentication failed ",
         {"AUTH OAUTHBEARER bixhPW93bmVyLAFhdXRoPUJlYXJlciB5YTI5LnRvawEB", "AQ==", "QUIT"},
         true},
    };
    for (const Case& c : cases)
    {
        CMemoryStream server;
        server.Serve("220 mx\r\n");
        for (const std::string& piece : c.pieces)
            server.Serve(piece);
        CSendSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        smtp.SetGreetingName(kGreetingName);
        SmtpSettings settings = PlainSettings(SmtpLoginMode::AuthLogin);
        settings.user = c.user;
        settings.mechanism = c.mechanism;
        settings.bearer = c.bearer;
        if (c.bearer)
            settings.password = kToken;
        EXPECT_EQ(smtp.Open(settings), c.response) << c.name;
        std::vector<std::string> lines = server.Lines();
        ASSERT_FALSE(lines.empty()) << c.name;
        lines.erase(lines.begin()); // EHLO
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(smtp.TokenRefused(), c.tokenRefused) << c.name;
        smtp.Close();
    }
}

// Tokens of real providers run to one or two kilobytes, more than a command line that every
// server takes: such an initial response answers the server's empty challenge instead (RFC 4954
// section 4), and the refusal of a server that echoes it shows neither the token nor its
// encoding.
TEST(SmtpTranscript, LongBearerTokenFollowsTheEmptyChallengeAndNeverReachesTheResponse)
{
    const std::string token(2048, 'T');
    const std::string encoded = base64::Encode("user=owner\x01"
                                               "auth=Bearer " +
                                               token + "\x01\x01");
    CMemoryStream server;
    server.Serve("220 mx\r\n")
        .Serve("250-mx\r\n250 AUTH XOAUTH2\r\n")
        .Serve("334 \r\n")
        .Serve("535 5.7.8 not " + encoded + " nor " + token + "\r\n")
        .Serve("221 bye\r\n");
    CSendSmtpConnection smtp;
    smtp.SetConnector(server.Connector());
    smtp.SetGreetingName(kGreetingName);
    SmtpSettings settings = PlainSettings(SmtpLoginMode::AuthLogin);
    settings.bearer = true;
    settings.password = token;
    EXPECT_EQ(smtp.Open(settings), "535 5.7.8 not *** nor *** ");
    EXPECT_EQ(server.Lines(), (std::vector<std::string>{"EHLO client.example.org", "AUTH XOAUTH2",
                                                        encoded, "QUIT"}));
}

// Without a login, TLS=0 stays the plain conversation of old, STARTTLS announced or not.
TEST(SmtpTranscript, StartTlsAnnouncedWithoutALoginIsNotUsed)
{
    CMemoryStream server;
    server.Serve("220 hi\r\n").Serve("250-mx\r\n250 STARTTLS\r\n").Serve("221 bye\r\n");
    CSendSmtpConnection smtp;
    smtp.SetConnector(server.Connector());
    smtp.SetGreetingName(kGreetingName);
    SmtpSettings settings = PlainSettings(SmtpLoginMode::None);
    settings.pipelining = true; // greets with EHLO
    ASSERT_EQ(smtp.Open(settings), "");
    EXPECT_TRUE(smtp.UnverifiedUpgrade().empty());
    EXPECT_TRUE(smtp.QuitAndWait());
    EXPECT_EQ(server.Written(), "EHLO client.example.org\r\nQUIT\r\n");
}

// The greeting name: the list's own when it sets one; otherwise the machine's fully-qualified
// name, and without one (or, as here, without an address of its own) an address literal,
// never a bare single-label name.
TEST(SmtpTranscript, GreetingNames)
{
    struct Case
    {
        std::string setting; // SmtpSettings::greetingName
        std::string hello;   // the client's first line
    };
    const Case cases[] = {
        {"mail.example.org", "HELO mail.example.org"},
        {"[192.0.2.1]", "HELO [192.0.2.1]"},
        {"[IPv6:2001:db8::1]", "HELO [IPv6:2001:db8::1]"},
    };
    for (const Case& c : cases)
    {
        CMemoryStream server;
        server.Serve("220 hi\r\n").Serve("250 mx\r\n").Serve("221 bye\r\n");
        CSendSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        SmtpSettings settings = PlainSettings();
        settings.greetingName = c.setting;
        ASSERT_EQ(smtp.Open(settings), "") << c.setting;
        EXPECT_TRUE(smtp.QuitAndWait());
        EXPECT_EQ(server.Lines().front(), c.hello);
    }

    // Without a name of the list's, the in-memory stream has no address: the loopback literal
    // stands in, unless the machine has a fully-qualified name.
    CMemoryStream server;
    server.Serve("220 hi\r\n").Serve("250 mx\r\n").Serve("221 bye\r\n");
    CSendSmtpConnection smtp;
    smtp.SetConnector(server.Connector());
    ASSERT_EQ(smtp.Open(PlainSettings()), "");
    EXPECT_TRUE(smtp.QuitAndWait());
    const std::string machine = platform::FullyQualifiedHostName();
    EXPECT_EQ(server.Lines().front(), "HELO " + (machine.empty() ? "[127.0.0.1]" : machine));
    EXPECT_NE(smtp.GreetingName().find_first_of(".["), std::string::npos);
}

TEST(SmtpTranscript, RefusedConnectionAndUnknownTls)
{
    CMemoryStream server;
    CSendSmtpConnection smtp;
    smtp.SetConnector(server.Connector(0));
    EXPECT_EQ(smtp.Open(PlainSettings()), " ");
    EXPECT_EQ(smtp.FailedStep(), SessionStep::Connect);
    SmtpSettings unknown = PlainSettings();
    unknown.tls = TlsMode::Unknown;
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
    stalled.FailOperation(6, platform::SocketStop::TimedOut); // the MAIL FROM send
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

// ---------------------------------------------------------------------------------------------
// Pipelining (RFC 2920)

namespace
{

constexpr const char* kPipeliningEhlo = "250-mx\r\n250-PIPELINING\r\n250 8BITMIME\r\n";
constexpr const char* kEnvelopeOk = "250 sender ok\r\n250 recipient ok\r\n354 go ahead\r\n";

// A short message to one recipient, rendered the same way every time.
void PrepareMessage(CMailMessage& message, const std::string& to)
{
    message.m_from.m_strAddress = "list@example.org";
    message.m_strSubject = "News";
    CMailAddress recipient;
    recipient.m_strAddress = to;
    message.AddRecipient(recipient, CMailMessage::To);
    message.SetText("Hello\r\n");
}

MessageServices FixedServices()
{
    MessageServices services;
    services.newBoundary = [] { return std::string("b0"); };
    services.now = [] { return platform::LocalTime{}; };
    return services;
}

// The message text as it goes out, with its end-of-data mark.
std::string WithMark(CMailMessage& message)
{
    std::string text;
    EXPECT_TRUE(RenderMessage(message, text));
    return text + (text.ends_with("\r\n") ? ".\r\n" : "\r\n.\r\n");
}

std::string Envelope(const std::string& to)
{
    return "MAIL FROM:<list@example.org>\r\nRCPT TO:<" + to + ">\r\nDATA\r\n";
}

SmtpSettings PipeliningSettings()
{
    SmtpSettings settings = PlainSettings();
    settings.pipelining = true;
    return settings;
}

} // namespace

// Each envelope is one write, and the next member's envelope rides on the end-of-data mark:
// two messages cost three writes where lock-step needs nine, and the replies that a server
// sends together are each matched to their own command.
TEST(SmtpPipelining, APairOfMembersInGroups)
{
    CMemoryStream server;
    server.Serve("220 mx\r\n")
        .Serve(kPipeliningEhlo)
        .Serve(kEnvelopeOk)
        .Serve(std::string("250 queued 1\r\n") + kEnvelopeOk)
        .Serve("250 queued 2\r\n")
        .Serve("221 bye\r\n");
    CSendSmtpConnection smtp;
    smtp.SetConnector(server.Connector());
    smtp.SetGreetingName(kGreetingName);
    ASSERT_EQ(smtp.Open(PipeliningSettings()), "");
    EXPECT_TRUE(smtp.Pipelines());
    CMailMessage first(FixedServices());
    CMailMessage second(FixedServices());
    PrepareMessage(first, "a@example.org");
    PrepareMessage(second, "b@example.org");

    EXPECT_TRUE(smtp.SendMessage(first, &second)) << smtp.LastResponse();
    EXPECT_EQ(smtp.LastResponse(), "250 queued 1");
    EXPECT_TRUE(smtp.EnvelopeAhead());
    EXPECT_TRUE(smtp.SendMessage(second, nullptr)) << smtp.LastResponse();
    EXPECT_EQ(smtp.LastResponse(), "250 queued 2");
    EXPECT_FALSE(smtp.EnvelopeAhead());
    EXPECT_TRUE(smtp.QuitAndWait());

    CMailMessage firstAgain(FixedServices());
    CMailMessage secondAgain(FixedServices());
    PrepareMessage(firstAgain, "a@example.org");
    PrepareMessage(secondAgain, "b@example.org");
    EXPECT_EQ(server.Writes(),
              (std::vector<std::string>{"EHLO client.example.org\r\n", Envelope("a@example.org"),
                                        WithMark(firstAgain) + Envelope("b@example.org"),
                                        WithMark(secondAgain), "QUIT\r\n"}));
}

// PIPELINING asked for but not announced: EHLO, then today's lock-step commands.
TEST(SmtpPipelining, WithoutTheAnnouncementTheConversationStaysLockStep)
{
    CMemoryStream server;
    server.Serve("220 mx\r\n")
        .Serve("250-mx\r\n250 8BITMIME\r\n")
        .Serve("250 sender ok\r\n")
        .Serve("250 recipient ok\r\n")
        .Serve("354 go ahead\r\n")
        .Serve("250 queued\r\n")
        .Serve("221 bye\r\n");
    CSendSmtpConnection smtp;
    smtp.SetConnector(server.Connector());
    smtp.SetGreetingName(kGreetingName);
    ASSERT_EQ(smtp.Open(PipeliningSettings()), "");
    EXPECT_FALSE(smtp.Pipelines());
    CMailMessage first(FixedServices());
    CMailMessage second(FixedServices());
    PrepareMessage(first, "a@example.org");
    PrepareMessage(second, "b@example.org");
    EXPECT_TRUE(smtp.SendMessage(first, &second));
    EXPECT_FALSE(smtp.EnvelopeAhead());
    EXPECT_TRUE(smtp.QuitAndWait());
    EXPECT_EQ(server.Writes().size(), 6u); // EHLO, MAIL, RCPT, DATA, text and mark, QUIT
    EXPECT_EQ(server.Lines()[0], "EHLO client.example.org");
}

// A failed transaction never leaks into the next: each member's outcome comes from its own
// replies, and whenever the server may be waiting for the text of a transaction that must not
// be completed, the connection ends before any end-of-data mark (and before QUIT, which would
// be taken as message text).
TEST(SmtpPipelining, FailuresInsideAGroup)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> replies; // after the greeting and the EHLO reply
        bool firstSent;
        bool secondSent;
        std::string response;  // after the last send
        bool connected;        // after the last send
        std::string lastWrite; // the client's last write
    };
    const std::string envelopeB = Envelope("b@example.org");
    const Case cases[] = {
        {"refused recipient, DATA refused too: the connection goes on",
         {"250 ok\r\n550 no such user\r\n554 no valid recipients\r\n", kEnvelopeOk,
          "250 queued\r\n"},
         false,
         true,
         "250 queued",
         true,
         ""},
        {"refused recipient, DATA taken all the same: dropped before any text",
         {"250 ok\r\n550 no such user\r\n354 go ahead\r\n"},
         false,
         false,
         "550 no such user",
         false,
         Envelope("a@example.org")},
        {"refused sender",
         {"553 bad sender\r\n503 no sender\r\n503 no recipients\r\n"},
         false,
         false,
         "553 bad sender",
         true,
         Envelope("a@example.org")},
        {"the next member refused after its envelope rode on the mark",
         {kEnvelopeOk, "250 queued\r\n250 ok\r\n550 no such user\r\n354 go ahead\r\n"},
         true,
         false,
         "550 no such user",
         false,
         "(mark)"},
        {"the next member's DATA refused: no text, the connection goes on",
         {kEnvelopeOk, "250 queued\r\n250 ok\r\n550 no such user\r\n503 no recipients\r\n"},
         true,
         false,
         "550 no such user",
         true,
         "(mark)"},
        {"the verdict refused with the next envelope on its way: dropped after its DATA",
         {kEnvelopeOk, "554 content rejected\r\n", kEnvelopeOk},
         false,
         false,
         "554 content rejected",
         false,
         "(mark)"},
        {"421 in the middle of the group",
         {kEnvelopeOk, "250 queued\r\n421 closing\r\n"},
         true,
         false,
         "421 closing",
         false,
         "(mark)"},
        {"the connection lost after the next member's 354 with the verdict refused",
         {kEnvelopeOk, std::string("451 local error\r\n") + kEnvelopeOk},
         false,
         false,
         "451 local error",
         false,
         "(mark)"},
    };
    for (const Case& c : cases)
    {
        CMemoryStream server;
        server.Serve("220 mx\r\n").Serve(kPipeliningEhlo);
        for (const std::string& reply : c.replies)
            server.Serve(reply);
        CSendSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        smtp.SetGreetingName(kGreetingName);
        ASSERT_EQ(smtp.Open(PipeliningSettings()), "") << c.name;
        CMailMessage first(FixedServices());
        CMailMessage second(FixedServices());
        PrepareMessage(first, "a@example.org");
        PrepareMessage(second, "b@example.org");
        const bool firstSent = smtp.SendMessage(first, &second);
        EXPECT_EQ(firstSent, c.firstSent) << c.name;
        bool secondSent = false;
        // The second message follows whenever its envelope is on its way, or the connection
        // is still fit for it.
        if (smtp.IsConnected() && (firstSent || c.secondSent))
            secondSent = smtp.SendMessage(second, nullptr);
        EXPECT_EQ(secondSent, c.secondSent) << c.name;
        EXPECT_EQ(smtp.LastResponse(), c.response) << c.name;
        EXPECT_EQ(smtp.IsConnected(), c.connected) << c.name;
        EXPECT_FALSE(smtp.EnvelopeAhead()) << c.name;
        smtp.Close();

        std::vector<std::string> writes = server.Writes();
        if (c.connected)
        {
            ASSERT_EQ(writes.back(), "QUIT\r\n") << c.name;
            writes.pop_back();
        }
        ASSERT_FALSE(writes.empty()) << c.name;
        const std::string& last = writes.back();
        if (std::string(c.lastWrite) == "(mark)")
        {
            // The last bytes ever sent are the next envelope behind the first mark: the
            // second member's transaction never got text or a mark of its own.
            CMailMessage firstAgain(FixedServices());
            PrepareMessage(firstAgain, "a@example.org");
            EXPECT_EQ(last, WithMark(firstAgain) + envelopeB) << c.name;
        }
        else if (!c.lastWrite.empty())
        {
            EXPECT_EQ(last, c.lastWrite) << c.name;
        }
        if (!c.connected)
        {
            EXPECT_TRUE(server.WasClosed()) << c.name;
        }
        // An end-of-data mark for the second member would end its text with "\r\n.\r\n".
        const std::string written = server.Written();
        const std::size_t dataB = written.find(envelopeB);
        if (!c.secondSent && dataB != std::string::npos)
        {
            EXPECT_EQ(written.find(".\r\n", dataB), std::string::npos) << c.name;
        }
    }
}

// After the mark an abort still waits for the verdict (RFC 1047), pipelined or not: a verdict
// that arrives within the grace counts, and the next envelope is dropped with the connection.
TEST(SmtpPipelining, AnAbortAfterTheMarkStillTakesTheVerdict)
{
    CMemoryStream server;
    server.Serve("220 mx\r\n").Serve(kPipeliningEhlo).Serve(kEnvelopeOk).Serve("250 queued\r\n");
    CSendSmtpConnection smtp;
    // The abort is asked for once the mark is on its way.
    smtp.SetCancelCheck([&server]
                        { return server.Written().find("\r\n.\r\n") != std::string::npos; });
    smtp.SetConnector(server.Connector());
    smtp.SetGreetingName(kGreetingName);
    ASSERT_EQ(smtp.Open(PipeliningSettings()), "");
    CMailMessage first(FixedServices());
    CMailMessage second(FixedServices());
    PrepareMessage(first, "a@example.org");
    PrepareMessage(second, "b@example.org");
    EXPECT_TRUE(smtp.SendMessage(first, &second)) << smtp.LastResponse();
    EXPECT_TRUE(smtp.EnvelopeAhead());
    smtp.Close();
    EXPECT_FALSE(smtp.EnvelopeAhead());
    EXPECT_TRUE(server.WasClosed());
    EXPECT_EQ(server.Lines().back(), "DATA"); // the next envelope, and no QUIT behind it
}

// International addresses in command groups (RFC 6531 with RFC 2920): the list's own accented
// domain goes out as A-labels in every envelope, SMTPUTF8 is asked for only by the transaction
// whose member needs it, and a member the server cannot take costs no byte: the next envelope
// does not ride on the mark before it, and its own transaction goes on alone.
TEST(SmtpPipelining, InternationalAddressesInGroups)
{
    const std::string from = "liste@b\xC3\xA4"
                             "ckerei.de";
    const std::string wireFrom = "liste@xn--bckerei-5wa.de";
    const std::string utf8Member = "zo\xC3\xAB@example.org";
    const std::string domainMember = "a@m\xC3\xBCller.de";
    const auto prepare = [&from](CMailMessage& message, const std::string& to)
    {
        PrepareMessage(message, to);
        message.m_from.m_strAddress = from;
    };
    const auto envelope = [&wireFrom](const std::string& to, bool utf8)
    {
        return "MAIL FROM:<" + wireFrom + ">" + (utf8 ? " SMTPUTF8" : "") + "\r\nRCPT TO:<" + to +
               ">\r\nDATA\r\n";
    };

    // 1. The server takes UTF-8: both members in groups, the second one riding on the mark.
    {
        CMemoryStream server;
        server.Serve("220 mx\r\n")
            .Serve("250-mx\r\n250-PIPELINING\r\n250 SMTPUTF8\r\n")
            .Serve(kEnvelopeOk)
            .Serve(std::string("250 queued 1\r\n") + kEnvelopeOk)
            .Serve("250 queued 2\r\n");
        CSendSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        smtp.SetGreetingName(kGreetingName);
        ASSERT_EQ(smtp.Open(PipeliningSettings()), "");
        CMailMessage first(FixedServices());
        CMailMessage second(FixedServices());
        prepare(first, utf8Member);
        prepare(second, domainMember);
        EXPECT_TRUE(smtp.SendMessage(first, &second)) << smtp.LastResponse();
        EXPECT_TRUE(smtp.SendMessage(second, nullptr)) << smtp.LastResponse();
        smtp.Close();
        const std::vector<std::string> writes = server.Writes();
        ASSERT_GE(writes.size(), 3u);
        EXPECT_EQ(writes[1], envelope(utf8Member, true));
        EXPECT_TRUE(writes[2].ends_with(".\r\n" + envelope("a@xn--mller-kva.de", false)))
            << writes[2];
        EXPECT_NE(writes[2].find("From: \"\" <" + wireFrom + ">\r\n"), std::string::npos);
    }

    // 2. The server does not: the UTF-8 member is refused before any byte of its own, and its
    // envelope never rides on the mark of the member before it.
    {
        CMemoryStream server;
        server.Serve("220 mx\r\n")
            .Serve(kPipeliningEhlo)
            .Serve(kEnvelopeOk)
            .Serve("250 queued 1\r\n");
        CSendSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        smtp.SetGreetingName(kGreetingName);
        ASSERT_EQ(smtp.Open(PipeliningSettings()), "");
        CMailMessage first(FixedServices());
        CMailMessage second(FixedServices());
        prepare(first, domainMember);
        prepare(second, utf8Member);
        EXPECT_TRUE(smtp.SendMessage(first, &second)) << smtp.LastResponse();
        EXPECT_FALSE(smtp.EnvelopeAhead());
        const std::size_t writes = server.Writes().size();
        EXPECT_FALSE(smtp.SendMessage(second, nullptr));
        EXPECT_EQ(smtp.LastResponse(),
                  "The server does not accept UTF-8 addresses (no SMTPUTF8): " + utf8Member);
        EXPECT_EQ(server.Writes().size(), writes);
        EXPECT_TRUE(server.Writes().back().ends_with("\r\n.\r\n"));
        EXPECT_EQ(server.Writes()[1], envelope("a@xn--mller-kva.de", false));
        smtp.Close();
    }
}

// ---------------------------------------------------------------------------------------------
// SIZE (RFC 1870)

namespace
{

// The message's octets as SIZE counts them: the text without the dots that transparency
// doubled (one line here starts with a dot), with the line end that the end-of-data mark adds
// to a text that does not end with one, without the mark's dot.
std::uint64_t SizeOf(CMailMessage& message)
{
    std::string text;
    EXPECT_TRUE(RenderMessage(message, text));
    EXPECT_NE(text.find("\r\n..hidden\r\n"), std::string::npos);
    return text.size() - 1 + (text.ends_with("\r\n") ? 0 : 2);
}

void PrepareDottedMessage(CMailMessage& message, const std::string& to)
{
    PrepareMessage(message, to);
    message.SetText("Hello\r\n.hidden\r\n");
}

std::string SizedEnvelope(const std::string& to, std::uint64_t size)
{
    return "MAIL FROM:<list@example.org> SIZE=" + std::to_string(size) + "\r\nRCPT TO:<" + to +
           ">\r\nDATA\r\n";
}

std::string TooLarge(std::uint64_t size, std::uint64_t limit)
{
    return "Message too large for the server: " + std::to_string(size) +
           " bytes, the server takes at most " + std::to_string(limit) + " (SIZE)";
}

} // namespace

// Lock-step: the size goes on MAIL FROM whenever SIZE is announced, and a message over the
// announced limit fails at once, with no command and no byte of it sent.
TEST(SmtpSize, LockStep)
{
    CMailMessage probe(FixedServices());
    PrepareDottedMessage(probe, "a@example.org");
    const std::uint64_t size = SizeOf(probe);
    struct Case
    {
        std::string sizeLine; // the EHLO reply's SIZE line ("" none)
        bool sent;
        std::string mailFrom; // the MAIL FROM line, "" when none is sent
        std::string response;
    };
    const Case cases[] = {
        {"", true, "MAIL FROM:<list@example.org>", "250 queued"},
        {"250 SIZE 10240000\r\n", true, "MAIL FROM:<list@example.org> SIZE=" + std::to_string(size),
         "250 queued"},
        {"250 SIZE " + std::to_string(size) + "\r\n", true,
         "MAIL FROM:<list@example.org> SIZE=" + std::to_string(size), "250 queued"},
        {"250 size\r\n", true, "MAIL FROM:<list@example.org> SIZE=" + std::to_string(size),
         "250 queued"},
        {"250 SIZE 0\r\n", true, "MAIL FROM:<list@example.org> SIZE=" + std::to_string(size),
         "250 queued"},
        {"250 SIZE " + std::to_string(size - 1) + "\r\n", false, "", TooLarge(size, size - 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sizeLine);
        CMemoryStream server;
        server.Serve("220 mx\r\n")
            .Serve("250-mx\r\n" +
                   (c.sizeLine.empty() ? "250 8BITMIME\r\n" : "250-8BITMIME\r\n" + c.sizeLine));
        if (c.sent)
            server.Serve("250 sender ok\r\n")
                .Serve("250 recipient ok\r\n")
                .Serve("354 go ahead\r\n")
                .Serve("250 queued\r\n");
        server.Serve("221 bye\r\n");
        CSendSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        smtp.SetGreetingName(kGreetingName);
        ASSERT_EQ(smtp.Open(PipeliningSettings()), ""); // EHLO, no PIPELINING announced
        CMailMessage message(FixedServices());
        PrepareDottedMessage(message, "a@example.org");
        EXPECT_EQ(smtp.SendMessage(message), c.sent);
        EXPECT_EQ(smtp.LastResponse(), c.response);
        EXPECT_TRUE(smtp.IsConnected());
        EXPECT_TRUE(smtp.QuitAndWait());
        const std::vector<std::string> lines = server.Lines();
        ASSERT_GE(lines.size(), 2u);
        if (c.sent)
        {
            EXPECT_EQ(lines[1], c.mailFrom);
        }
        else
        {
            EXPECT_EQ(lines, (std::vector<std::string>{"EHLO client.example.org", "QUIT"}));
        }
    }
}

// Pipelined: each envelope carries its own message's size, the one that rides on the mark too;
// a next message over the limit never has its envelope sent ahead, and fails on its own turn
// without a byte.
TEST(SmtpSize, Pipelined)
{
    CMailMessage smallProbe(FixedServices());
    PrepareDottedMessage(smallProbe, "a@example.org");
    const std::uint64_t small = SizeOf(smallProbe);
    const std::uint64_t limit = small + 100;
    const std::string big = std::string(200, 'x'); // its last line without a line end

    for (const bool nextFits : {true, false})
    {
        SCOPED_TRACE(nextFits ? "the next message fits" : "the next message is too large");
        CMemoryStream server;
        server.Serve("220 mx\r\n")
            .Serve("250-mx\r\n250-PIPELINING\r\n250 SIZE " + std::to_string(limit) + "\r\n")
            .Serve(kEnvelopeOk);
        if (nextFits)
            server.Serve(std::string("250 queued 1\r\n") + kEnvelopeOk).Serve("250 queued 2\r\n");
        else
            server.Serve("250 queued 1\r\n");
        server.Serve("221 bye\r\n");
        CSendSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        smtp.SetGreetingName(kGreetingName);
        ASSERT_EQ(smtp.Open(PipeliningSettings()), "");
        ASSERT_TRUE(smtp.Pipelines());
        CMailMessage first(FixedServices());
        CMailMessage second(FixedServices());
        PrepareDottedMessage(first, "a@example.org");
        PrepareDottedMessage(second, "b@example.org");
        if (!nextFits)
            second.SetText("Hello\r\n.hidden\r\n" + big);
        std::uint64_t secondSize = 0;
        {
            CMailMessage probe(FixedServices());
            PrepareDottedMessage(probe, "b@example.org");
            if (!nextFits)
                probe.SetText("Hello\r\n.hidden\r\n" + big);
            secondSize = SizeOf(probe);
        }

        EXPECT_TRUE(smtp.SendMessage(first, &second)) << smtp.LastResponse();
        EXPECT_EQ(smtp.EnvelopeAhead(), nextFits);
        const std::size_t writesBefore = server.Writes().size();
        EXPECT_EQ(smtp.SendMessage(second, nullptr), nextFits);
        if (nextFits)
        {
            EXPECT_EQ(smtp.LastResponse(), "250 queued 2");
        }
        else
        {
            EXPECT_EQ(smtp.LastResponse(), TooLarge(secondSize, limit));
            EXPECT_EQ(server.Writes().size(), writesBefore); // not a byte of it
            EXPECT_TRUE(smtp.IsConnected());
        }
        EXPECT_TRUE(smtp.QuitAndWait());

        const std::vector<std::string> writes = server.Writes();
        ASSERT_GE(writes.size(), 3u);
        EXPECT_EQ(writes[1], SizedEnvelope("a@example.org", small));
        CMailMessage firstAgain(FixedServices());
        PrepareDottedMessage(firstAgain, "a@example.org");
        EXPECT_EQ(writes[2], WithMark(firstAgain) +
                                 (nextFits ? SizedEnvelope("b@example.org", secondSize) : ""));
    }
}

// The token stays out of every later reply of the connection too: a server that repeats it
// when it refuses a recipient gets it replaced there as in the login's own replies.
TEST(SmtpTranscript, ATokenEchoedInALaterReplyNeverReachesTheResponse)
{
    const std::string token = "ya29.secret-access-token";
    const std::string encoded = base64::Encode("user=owner\x01"
                                               "auth=Bearer " +
                                               token + "\x01\x01");
    CMemoryStream server;
    server.Serve("220 mx\r\n")
        .Serve("250-mx\r\n250 AUTH XOAUTH2\r\n")
        .Serve("235 welcome\r\n")
        .Serve("250 sender ok\r\n")
        .Serve("550 5.7.1 " + token + " may not send to you (" + encoded + ")\r\n")
        .Serve("250 reset\r\n")
        .Serve("221 bye\r\n");
    CSendSmtpConnection smtp;
    smtp.SetConnector(server.Connector());
    smtp.SetGreetingName(kGreetingName);
    SmtpSettings settings = PlainSettings(SmtpLoginMode::AuthLogin);
    settings.bearer = true;
    settings.password = token;
    ASSERT_EQ(smtp.Open(settings), "");
    CMailMessage message(FixedServices());
    PrepareMessage(message, "a@example.org");
    EXPECT_FALSE(smtp.SendMessage(message));
    EXPECT_EQ(smtp.LastResponse(), "550 5.7.1 *** may not send to you (***)");
}
