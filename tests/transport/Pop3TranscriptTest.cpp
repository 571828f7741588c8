// POP3 logins over the in-memory stream: no sockets, so they run on every platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CMemoryStream.h"
#include "transport/CPop3Connection.h"
#include "transport/MailSettings.h"

using testsupport::CMemoryStream;

namespace
{

// Baseline for the logins below; the table test changes only tls. The password has to match the
// one echoed in the "password echoed" row, or the masking to *** would not be exercised.
PopSettings Settings()
{
    PopSettings settings;
    settings.required = true;
    settings.server = "pop.example.org";
    settings.user = "owner";
    settings.password = "s3cret!";
    settings.timeoutMs = 5000;
    return settings;
}

} // namespace

TEST(Pop3Transcript, Logins)
{
    // One scripted login: pieces are chunks of server output, which need not line up with replies,
    // and lines is everything the client sends, QUIT included.
    struct Case
    {
        const char* name;
        std::vector<std::string> pieces;
        TlsMode tls;
        bool in;
        std::string response;
        std::vector<std::string> lines;
        // The default also serves the accepted rows, where FailedStep() is expected to be Open.
        SessionStep step = SessionStep::Open; // named as failed
    };
    // In "split reply" the first three pieces form one greeting, cut inside "+OK" and again
    // between \r and \n. In "closed" the input ends after the greeting, so USER gets no answer and
    // the step is Login.
    const Case cases[] = {
        {"accepted",
         {"+OK ready\r\n", "+ok\r\n", "+Ok in\n", "+OK bye\r\n"},
         TlsMode::None,
         true,
         "",
         {"USER owner", "PASS s3cret!", "QUIT"}},
        {"split reply",
         {"+O", "K ready\r", "\n", "+OK\r\n", "+OK\r\n", "+OK\r\n"},
         TlsMode::None,
         true,
         "",
         {"USER owner", "PASS s3cret!", "QUIT"}},
        {"busy",
         {"-ERR busy\r\n", "+OK bye\r\n"},
         TlsMode::None,
         false,
         "-ERR busy",
         {"QUIT"},
         SessionStep::Greeting},
        {"password echoed",
         {"+OK\r\n", "+OK\r\n", "-ERR bad s3cret!\r\n", "+OK\r\n"},
         TlsMode::None,
         false,
         "-ERR bad ***",
         {"USER owner", "PASS s3cret!", "QUIT"},
         SessionStep::Login},
        {"STLS refused",
         {"+OK\r\n", "-ERR no\r\n", "+OK\r\n"},
         TlsMode::Upgrade,
         false,
         "STLS refused: -ERR no",
         {"STLS", "QUIT"},
         SessionStep::TlsRequest},
        {"closed",
         {"+OK\r\n"},
         TlsMode::None,
         false,
         "",
         {"USER owner", "QUIT"},
         SessionStep::Login},
        {"unknown TLS",
         {},
         TlsMode::Unknown,
         false,
         "Unknown TLS setting",
         {},
         SessionStep::Connect},
    };
    for (const Case& c : cases)
    {
        CMemoryStream server;
        for (const std::string& piece : c.pieces)
            server.Serve(piece);
        CPop3Connection pop;
        pop.SetConnector(server.Connector());
        PopSettings settings = Settings();
        settings.tls = c.tls;
        EXPECT_EQ(pop.Login(settings), c.in) << c.name;
        // LastResponse() is compared for failed logins only; accepted rows have an empty response,
        // so both sides are then empty.
        EXPECT_EQ(c.in ? std::string() : pop.LastResponse(), c.response) << c.name;
        EXPECT_EQ(pop.FailedStep(), c.step) << c.name;
        // Quit() follows failed logins too, hence the final QUIT in the rows that got a
        // connection. "unknown TLS" fails before connecting, so its list of lines stays empty.
        pop.Quit();
        EXPECT_EQ(server.Lines(), c.lines) << c.name;
    }
}

TEST(Pop3Transcript, NoConnectionAndFailingOperations)
{
    CMemoryStream nobody;
    CPop3Connection refused;
    // No stream is handed out, so the text checked below cannot come from a server.
    refused.SetConnector(nobody.Connector(0));
    EXPECT_FALSE(refused.Login(Settings()));
    EXPECT_EQ(refused.LastResponse(), "No connection to server");

    // Up to the last reply of the login every failing operation fails the login.
    for (int n = 1; n <= 6; ++n)
    {
        CMemoryStream server;
        // Four good replies cover the greeting, USER, PASS and QUIT, so the injected failure is
        // the only thing that can spoil the login.
        server.Serve("+OK\r\n").Serve("+OK\r\n").Serve("+OK\r\n").Serve("+OK\r\n");
        server.FailOperation(n);
        CPop3Connection pop;
        pop.SetConnector(server.Connector());
        EXPECT_FALSE(pop.Login(Settings())) << n;
        pop.Quit();
    }
}
