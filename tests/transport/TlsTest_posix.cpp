#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TransportFixtures.h"
#include "mime/CMailMessage.h"
#include "support/ScriptedServer.h"
#include "support/SmtpSink.h"
#include "support/TestCertificates.h"
#include "support/TestPaths.h"
#include "support/WireTap.h"
#include "transport/CLineSocket.h"
#include "transport/PopBeforeSmtp.h"
#include "transport/TlsSettings.h"

using namespace std::chrono_literals;
using testsupport::CScriptedServer;
using testsupport::CSmtpSink;
using testsupport::CTestCertificates;
using testsupport::CWireTap;

namespace
{

constexpr const char* kPop3Sink = "tools/pop3-sink.py";
// The list password of LoopbackList, clear and in base64 (its AUTH LOGIN answer).
constexpr const char* kPassword = "s3cret!";
constexpr const char* kPasswordBase64 = "czNjcmV0IQ==";

// The test authority's certificates and a TLS server option set for a tools/ sink.
class TlsTest : public testing::Test
{
protected:
    // One authority for the whole suite: making keys takes a moment.
    static void SetUpTestSuite() { s_pCerts = std::make_unique<CTestCertificates>(); }
    static void TearDownTestSuite() { s_pCerts.reset(); }
    void SetUp() override { ASSERT_TRUE(s_pCerts->IsReady()); }

    static std::vector<std::string> ServerOptions(const std::string& kind,
                                                  const std::string& cert = "server")
    {
        return {kind, "--tls-cert", s_pCerts->Path(cert + ".pem"), "--tls-key",
                s_pCerts->Path(cert + ".key")};
    }
    static std::string CaFile() { return s_pCerts->Path("ca.pem"); }

    // A list whose SMTP (or POP3, with AUTH 1) connection uses TLS mode `tls`, trusting the
    // test authority.
    static ListInfo SmtpList(int port, int tls, int auth = 2)
    {
        ListInfo list = LoopbackList(port, auth);
        list.m_nSmtpTls = tls;
        list.m_strSmtpTlsCaFile = CaFile();
        return list;
    }
    static ListInfo PopList(int port, int tls)
    {
        ListInfo list = LoopbackList(port, 1);
        list.m_nPopTls = tls;
        list.m_strPopTlsCaFile = CaFile();
        return list;
    }

    static std::unique_ptr<CTestCertificates> s_pCerts;
};

std::unique_ptr<CTestCertificates> TlsTest::s_pCerts;

void PrepareMessage(CMailMessage& message)
{
    message.m_from.m_strAddress = "list@example.org";
    message.m_strSubject = "Encrypted";
    CMailAddress to;
    to.m_strAddress = "to@example.org";
    message.AddRecipient(to, CMailMessage::To);
    message.SetText("Sent through TLS.\r\n");
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void ExpectNoCredentialOnTheWire(const std::string& wire)
{
    EXPECT_EQ(wire.find(kPassword), std::string::npos);
    EXPECT_EQ(wire.find(kPasswordBase64), std::string::npos);
}

} // namespace

// STARTTLS and TLS from the first byte at aiosmtpd, with AUTH LOGIN and one message; what
// crosses the wire shows the login only in encrypted form.
TEST_F(TlsTest, SmtpLoginAndMessageOnlyInsideTls)
{
    struct Case
    {
        const char* serverKind;
        int tls;
        const char* clearOnTheWire; // the last thing said in clear, if any
    };
    for (const Case& c : {Case{"--starttls", 1, "STARTTLS\r\n"}, Case{"--implicit-tls", 2, ""}})
    {
        SCOPED_TRACE(c.serverKind);
        const std::string dir = testsupport::MakeTempDir("tls_smtp");
        std::vector<std::string> options = ServerOptions(c.serverKind);
        options.insert(options.end(),
                       {"--maildir", dir + "maildir", "--user", "owner", "--password", kPassword});
        CSmtpSink sink(options);
        ASSERT_TRUE(sink.IsRunning());
        CWireTap tap(sink.Port());

        CSendSmtpConnection smtp;
        ASSERT_EQ(smtp.Open(SmtpSettingsFromList(SmtpList(tap.Port(), c.tls))), "");
        CMailMessage message;
        PrepareMessage(message);
        EXPECT_TRUE(smtp.SendMessage(message)) << smtp.LastResponse();
        EXPECT_TRUE(smtp.QuitAndWait());

        const std::vector<std::string> stored = testsupport::ReadMaildir(dir + "maildir");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_NE(stored[0].find("Sent through TLS."), std::string::npos);

        const std::string wire = tap.ClientBytes();
        ExpectNoCredentialOnTheWire(wire);
        EXPECT_EQ(wire.find("AUTH LOGIN"), std::string::npos);
        EXPECT_EQ(wire.find("Sent through TLS."), std::string::npos);
        if (*c.clearOnTheWire != '\0')
            EXPECT_NE(wire.find(c.clearOnTheWire), std::string::npos);
        else
            EXPECT_EQ(wire.find("EHLO"), std::string::npos);
        EXPECT_TRUE(sink.Stop());
    }
}

// The certificate chain and the host name are checked unless TLSVERIFY is 0.
TEST_F(TlsTest, SmtpCertificateChecks)
{
    struct Case
    {
        const char* cert;
        int verify;
        const char* response; // the start of what Open returns; "" for success
    };
    const Case cases[] = {
        {"server", 1, ""},    {"wronghost", 1, "TLS handshake failed: certificate verify failed"},
        {"wronghost", 0, ""}, {"untrusted", 1, "TLS handshake failed: certificate verify failed"},
        {"untrusted", 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.cert) + " TLSVERIFY=" + std::to_string(c.verify));
        CSmtpSink sink(ServerOptions("--starttls", c.cert));
        ASSERT_TRUE(sink.IsRunning());
        ListInfo list = SmtpList(sink.Port(), 1, 0);
        list.m_nSmtpTlsVerify = c.verify;
        CSendSmtpConnection smtp;
        const std::string response = smtp.Open(SmtpSettingsFromList(list));
        EXPECT_EQ(response.substr(0, std::string(c.response).size()), c.response) << response;
        EXPECT_EQ(smtp.IsConnected(), *c.response == '\0');
        smtp.QuitAndWait();
    }
}

TEST_F(TlsTest, SmtpTrustedCertificateForTheHostName)
{
    CSmtpSink sink(ServerOptions("--implicit-tls"));
    ASSERT_TRUE(sink.IsRunning());
    ListInfo list = SmtpList(sink.Port(), 2, 0);
    list.m_strSmtpServer = "localhost";
    CSendSmtpConnection smtp;
    EXPECT_EQ(smtp.Open(SmtpSettingsFromList(list)), "");
    // Without the test authority the same server is not trusted.
    list.m_strSmtpTlsCaFile.clear();
    CSendSmtpConnection untrusting;
    EXPECT_EQ(untrusting.Open(SmtpSettingsFromList(list))
                  .rfind("TLS handshake failed: certificate verify failed", 0),
              0u);
}

// STARTTLS is required: a server that does not offer it, or refuses it, never sees AUTH.
TEST(TlsTranscript, StartTlsMissingOrRefusedEndsBeforeTheLogin)
{
    struct Case
    {
        const char* ehloReply;
        const char* startTlsReply; // nullptr: STARTTLS is never sent
        const char* response;
    };
    const Case cases[] = {
        {"250-mx\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n", nullptr, "STARTTLS not offered "},
        {"250-mx\r\n250-STARTTLSX\r\n250 X-STARTTLS\r\n", nullptr, "STARTTLS not offered "},
        {"250-mx\r\n250 starttls\r\n", "454 4.7.0 TLS not available\r\n",
         "STARTTLS refused: 454 4.7.0 TLS not available "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ehloReply);
        CScriptedServer server;
        server.Reply("220 mx\r\n").Expect("EHLO *").Reply(c.ehloReply);
        if (c.startTlsReply != nullptr)
            server.Expect("STARTTLS").Reply(c.startTlsReply);
        server.Expect("QUIT").Reply("221 bye\r\n");
        server.Start();
        CSendSmtpConnection smtp;
        ListInfo list = LoopbackList(server.Port(), 2);
        list.m_nSmtpTls = 1;
        EXPECT_EQ(smtp.Open(SmtpSettingsFromList(list)), c.response);
        EXPECT_FALSE(smtp.IsConnected());
        EXPECT_TRUE(server.Finish()) << server.Failure();
    }
}

TEST(TlsTranscript, SilentServerBoundsTheHandshakeAndUnknownSettingsNeverConnect)
{
    CScriptedServer server;
    server.Pause(3s);
    server.Start();
    ListInfo list = LoopbackList(server.Port(), 2, 1);
    list.m_nSmtpTls = 2;
    CSendSmtpConnection smtp;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(smtp.Open(SmtpSettingsFromList(list)), "TLS handshake failed: timed out ");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    server.Finish();
    for (const std::string& line : server.Received()) // the client's hello, not even QUIT
        EXPECT_EQ(line.find("QUIT"), std::string::npos);

    for (const int tls : {3, -1})
    {
        ListInfo unknown = LoopbackList(1, 2); // port 1: nothing listens
        unknown.m_nSmtpTls = tls;
        EXPECT_EQ(smtp.Open(SmtpSettingsFromList(unknown)),
                  "Unknown TLS setting " + std::to_string(tls) + " ");
        unknown.m_nSmtpAuth = 1;
        unknown.m_nPopTls = tls;
        EXPECT_FALSE(PopLogin(unknown));
    }
}

// POP-before-SMTP over STLS and over TLS from the first byte: the login is recorded inside
// TLS by the server and absent from the wire.
TEST_F(TlsTest, PopLoginOnlyInsideTls)
{
    struct Case
    {
        const char* serverKind;
        int tls;
        std::vector<std::string> record;
    };
    const Case cases[] = {
        {"--stls", 1, {"plain STLS", "tls USER owner", "tls PASS s3cret!", "tls QUIT"}},
        {"--implicit-tls", 2, {"tls USER owner", "tls PASS s3cret!", "tls QUIT"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.serverKind);
        const std::string record = testsupport::MakeTempDir("tls_pop") + "record.txt";
        std::vector<std::string> options = ServerOptions(c.serverKind);
        options.insert(options.end(),
                       {"--user", "owner", "--password", kPassword, "--record", record});
        CSmtpSink pop(options, kPop3Sink);
        ASSERT_TRUE(pop.IsRunning());
        CWireTap tap(pop.Port());
        EXPECT_TRUE(PopLogin(PopList(tap.Port(), c.tls)));
        ExpectNoCredentialOnTheWire(tap.ClientBytes());
        EXPECT_TRUE(pop.Stop());
        std::string expected;
        for (const std::string& line : c.record)
            expected += line + "\n";
        EXPECT_EQ(ReadFile(record), expected);
    }
}

TEST_F(TlsTest, PopStlsRefusedAndCertificateChecks)
{
    const std::string record = testsupport::MakeTempDir("tls_pop_refused") + "record.txt";
    {
        CSmtpSink plain({"--record", record}, kPop3Sink);
        ASSERT_TRUE(plain.IsRunning());
        EXPECT_FALSE(PopLogin(PopList(plain.Port(), 1)));
    }
    EXPECT_EQ(ReadFile(record), "plain STLS\nplain QUIT\n"); // no USER, no PASS

    struct Case
    {
        const char* cert;
        int verify;
        bool result;
    };
    for (const Case& c : {Case{"wronghost", 1, false}, Case{"wronghost", 0, true},
                          Case{"untrusted", 1, false}, Case{"untrusted", 0, true}})
    {
        SCOPED_TRACE(std::string(c.cert) + " TLSVERIFY=" + std::to_string(c.verify));
        CSmtpSink pop(ServerOptions("--implicit-tls", c.cert), kPop3Sink);
        ASSERT_TRUE(pop.IsRunning());
        ListInfo list = PopList(pop.Port(), 2);
        list.m_nPopTlsVerify = c.verify;
        EXPECT_EQ(PopLogin(list), c.result);
    }
}

// A reply larger than the first read stays partly inside the TLS session, not in the socket:
// the rest must count as readable at once, not after the idle time-out.
TEST_F(TlsTest, DecryptedBytesHeldBackCountAsReadable)
{
    const std::string greeting(3000, 'g');
    CSmtpSink pop({"--implicit-tls", "--tls-cert", s_pCerts->Path("server.pem"), "--tls-key",
                   s_pCerts->Path("server.key"), "--greeting", greeting},
                  kPop3Sink);
    ASSERT_TRUE(pop.IsRunning());
    CLineSocket socket;
    ASSERT_TRUE(socket.Create());
    ASSERT_TRUE(socket.Connect("127.0.0.1", pop.Port()));
    platform::TlsOptions options;
    options.host = "127.0.0.1";
    options.caFile = CaFile();
    options.timeoutMs = 5000;
    std::string error;
    ASSERT_TRUE(socket.StartTls(options, error)) << error;
    EXPECT_TRUE(socket.IsEncrypted());

    ReadParams params;
    params.startCapacity = 256;
    params.idleTimeoutMs = 5000;
    const auto start = std::chrono::steady_clock::now();
    const ReadResult reply = socket.ReadUntil(params);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(reply.outcome, ReadOutcome::Complete);
    EXPECT_EQ(reply.text, "+OK " + greeting);
    ASSERT_TRUE(socket.Send("QUIT\r\n"));
    EXPECT_EQ(socket.ReadUntil(params).text, "+OK bye");
}

TEST(TlsSettings, ModesAndTheUncheckedWarning)
{
    const std::pair<int, TlsMode> modes[] = {
        {0, TlsMode::None}, {1, TlsMode::Upgrade}, {2, TlsMode::Implicit}, {7, TlsMode::Unknown}};
    for (const auto& [value, mode] : modes)
    {
        ListInfo list;
        list.m_nSmtpTls = value;
        list.m_nPopTls = value;
        EXPECT_EQ(SmtpSettingsFromList(list).tls, mode) << value;
        EXPECT_EQ(PopSettingsFromList(list).tls, mode) << value;
    }

    struct Case
    {
        int smtpTls, smtpVerify, auth, popTls, popVerify;
        bool skips;
    };
    const Case cases[] = {
        {0, 0, 2, 0, 0, false}, // TLSVERIFY 0 without TLS: nothing to check
        {1, 0, 2, 0, 1, true},  {2, 0, 2, 0, 1, true}, {1, 1, 2, 1, 0, false},
        {1, 1, 1, 1, 0, true},  {0, 1, 1, 2, 0, true}, {1, 5, 1, 1, 1, false},
    };
    for (const Case& c : cases)
    {
        ListInfo list;
        list.m_nSmtpTls = c.smtpTls;
        list.m_nSmtpTlsVerify = c.smtpVerify;
        list.m_nSmtpAuth = c.auth;
        list.m_nPopTls = c.popTls;
        list.m_nPopTlsVerify = c.popVerify;
        EXPECT_EQ(SkipsCertificateChecks(SmtpSettingsFromList(list), PopSettingsFromList(list)),
                  c.skips)
            << c.smtpTls << c.smtpVerify << c.auth << c.popTls << c.popVerify;
    }
}

// A server that reads 2 MB/s takes 12 s for 24 MB; the 5 s send time-out is an idle limit, so
// the message goes through under TLS as over plain TCP. The reply to the end of data comes once
// the server has read what the socket buffers still hold, which on a loaded machine takes
// seconds: the time-out leaves room for that, and the message still takes twice as long.
TEST_F(TlsTest, SlowReaderGetsALargeMessageUnderTls)
{
    CSmtpSink server({"--tls-cert", s_pCerts->Path("server.pem"), "--tls-key",
                      s_pCerts->Path("server.key"), "--read-rate", "2000000"},
                     "tests/support/fault_smtp.py");
    ASSERT_TRUE(server.IsRunning());
    ListInfo list = SmtpList(server.Port(), 2, 0);
    list.m_nSmtpTimeout = 5;
    CTestSmtpConnection smtp;
    ASSERT_EQ(smtp.Open(SmtpSettingsFromList(list)), "");
    ASSERT_TRUE(smtp.MailFrom("list@example.org") && smtp.RcptTo("a@example.org") &&
                smtp.StartData());
    std::string body = "Subject: big\r\n\r\n";
    while (body.size() < 24 * 1024 * 1024)
        body += std::string(998, 'x') + "\r\n";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(smtp.SendData(body)) << smtp.LastResponse();
    EXPECT_TRUE(smtp.EndData()) << smtp.LastResponse();
    EXPECT_GT(std::chrono::steady_clock::now() - start, 10s); // the reader was slow indeed
    smtp.Close();
    EXPECT_TRUE(server.Stop());
}

// TLS=0 with a login: a server that announces STARTTLS gets the login only inside TLS. A
// certificate that passes the checks leaves nothing to say; one that fails them still carries
// the login encrypted, never in clear, and the connection says so for the run's warning.
TEST_F(TlsTest, OpportunisticUpgradeForTheLogin)
{
    struct Case
    {
        const char* cert;
        bool verified;
    };
    for (const Case& c : {Case{"server", true}, Case{"untrusted", false}, Case{"wronghost", false}})
    {
        SCOPED_TRACE(c.cert);
        const std::string dir = testsupport::MakeTempDir("tls_opportunistic");
        std::vector<std::string> options = ServerOptions("--starttls", c.cert);
        options.insert(options.end(),
                       {"--maildir", dir + "maildir", "--user", "owner", "--password", kPassword});
        CSmtpSink sink(options);
        ASSERT_TRUE(sink.IsRunning());
        CWireTap tap(sink.Port());

        CSendSmtpConnection smtp;
        ASSERT_EQ(smtp.Open(SmtpSettingsFromList(SmtpList(tap.Port(), 0))), "");
        EXPECT_EQ(smtp.UnverifiedUpgrade().empty(), c.verified) << smtp.UnverifiedUpgrade();
        if (!c.verified)
        {
            EXPECT_EQ(smtp.UnverifiedUpgrade().rfind("certificate verify failed", 0), 0u);
        }
        CMailMessage message;
        PrepareMessage(message);
        EXPECT_TRUE(smtp.SendMessage(message)) << smtp.LastResponse();
        EXPECT_TRUE(smtp.QuitAndWait());
        EXPECT_EQ(testsupport::ReadMaildir(dir + "maildir").size(), 1u);

        const std::string wire = tap.ClientBytes();
        ExpectNoCredentialOnTheWire(wire);
        EXPECT_EQ(wire.find("AUTH LOGIN"), std::string::npos);
        EXPECT_EQ(wire.find("Sent through TLS."), std::string::npos);
        EXPECT_NE(wire.find("STARTTLS\r\n"), std::string::npos);
        EXPECT_TRUE(sink.Stop());
    }
}

// An upgrade that fails after STARTTLS was agreed never falls back to clear text: the server
// that answers 220 and then speaks no TLS ends the attempt without a login or a QUIT.
TEST(TlsTranscript, FailedOpportunisticUpgradeNeverFallsBackToClearText)
{
    CScriptedServer server;
    server.Reply("220 mx\r\n")
        .Expect("EHLO *")
        .Reply("250-mx\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n")
        .Expect("STARTTLS")
        .Reply("220 go ahead\r\n")
        .Pause(200ms)
        .Reply("this is no TLS record\r\n");
    server.Start();
    CSendSmtpConnection smtp;
    const std::string response = smtp.Open(SmtpSettingsFromList(LoopbackList(server.Port(), 2)));
    EXPECT_EQ(response.rfind("TLS handshake failed", 0), 0u) << response;
    EXPECT_EQ(smtp.FailedStep(), SessionStep::TlsHandshake);
    EXPECT_TRUE(smtp.UnverifiedUpgrade().empty());
    server.Finish();
    for (const std::string& line : server.Received())
    {
        EXPECT_EQ(line.find("AUTH"), std::string::npos);
        EXPECT_EQ(line.find("QUIT"), std::string::npos);
    }
}
