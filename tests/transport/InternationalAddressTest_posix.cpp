// International addresses against a scripted server: the exact envelope, the outcome and the
// reply text for each kind of address, on a HELO session, an EHLO session without SMTPUTF8 and
// one whose server announces it (RFC 6531).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransportFixtures.h"
#include "mime/CMailMessage.h"
#include "support/ScriptedServer.h"
#include "transport/CSendSmtpConnection.h"

using testsupport::CScriptedServer;

namespace
{

enum class Greeting
{
    helo,     // AUTH 0: HELO, no extensions
    ehlo,     // PIPELINING=1 asked, the server announces neither PIPELINING nor SMTPUTF8
    ehloUtf8, // the same, with SMTPUTF8 announced
};

struct Case
{
    const char* name;
    std::string address; // the member's address as the table holds it
    std::string wire;    // its RCPT TO form; empty when it cannot be converted
    bool utf8;           // its local part needs SMTPUTF8
    std::string refusal; // LastResponse when it cannot be converted
};

const std::string kOverLongLabel = "a@\xC3\xBC" + std::string(63, 'x') + ".de";

const Case kCases[] = {
    {"ASCII", "reader@example.net", "reader@example.net", false, ""},
    {"accented domain",
     "info@m\xC3\xBCller-b\xC3\xA4"
     "ckerei.de",
     "info@xn--mller-bckerei-hfb76a.de", false, ""},
    {"accented local part", "zo\xC3\xAB@example.org", "zo\xC3\xAB@example.org", true, ""},
    {"mixed scripts", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD@\xCE\xB1\xCE\xB2\xCE\xB3.example",
     "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD@xn--mxacd.example", true, ""},
    {"NFD input", "zoe\xCC\x88@mu\xCC\x88ller.de", "zo\xC3\xAB@xn--mller-kva.de", true, ""},
    {"invalid UTF-8", "j\xFCrgen@example.org", "", false,
     "Invalid address: j\\xFCrgen@example.org (not valid UTF-8)"},
    {"over-long label", kOverLongLabel, "", false,
     "Invalid address: " + kOverLongLabel + " (domain: a label is longer than 63 octets)"},
};

constexpr const char* kFrom = "list@example.org";
constexpr const char* kNoSmtpUtf8 = "The server does not accept UTF-8 addresses (no SMTPUTF8): ";

ListInfo ListFor(int port, Greeting greeting)
{
    ListInfo list = LoopbackList(port, 0);
    list.m_nSmtpPipelining = greeting == Greeting::helo ? 0 : 1;
    return list;
}

void ScriptGreeting(CScriptedServer& server, Greeting greeting)
{
    server.Reply("220 mx ESMTP\r\n");
    switch (greeting)
    {
    case Greeting::helo:
        server.Expect("HELO *").Reply("250 mx\r\n");
        break;
    case Greeting::ehlo:
        server.Expect("EHLO *").Reply("250-mx\r\n250 8BITMIME\r\n");
        break;
    case Greeting::ehloUtf8:
        server.Expect("EHLO *").Reply("250-mx\r\n250-8BITMIME\r\n250 SMTPUTF8\r\n");
        break;
    }
}

} // namespace

TEST(InternationalAddress, EnvelopeOutcomeAndReplyPerGreeting)
{
    for (const Greeting greeting : {Greeting::helo, Greeting::ehlo, Greeting::ehloUtf8})
        for (const Case& c : kCases)
        {
            const std::string label =
                std::string(c.name) + " / greeting " + std::to_string(int(greeting));
            const bool serverTakesUtf8 = greeting == Greeting::ehloUtf8;
            const bool sent = !c.wire.empty() && (!c.utf8 || serverTakesUtf8);
            const std::string mailFrom =
                std::string("MAIL FROM:<") + kFrom + ">" + (c.utf8 ? " SMTPUTF8" : "");

            CScriptedServer server;
            ScriptGreeting(server, greeting);
            if (sent)
            {
                server.Expect(mailFrom)
                    .Reply("250 sender ok\r\n")
                    .Expect("RCPT TO:<" + c.wire + ">")
                    .Reply("250 recipient ok\r\n")
                    .Expect("DATA")
                    .Reply("354 go ahead\r\n")
                    .ExpectData()
                    .Reply("250 queued\r\n");
            }
            server.Start();

            CSendSmtpConnection smtp;
            ASSERT_EQ(smtp.Open(SmtpSettingsFromList(ListFor(server.Port(), greeting))), "")
                << label;
            CMailMessage message;
            message.m_from = CMailAddress("List", kFrom);
            message.m_strSubject = "News";
            message.AddRecipient(CMailAddress("Member", c.address), CMailMessage::To);
            message.SetText("Hello\r\n");

            EXPECT_EQ(smtp.SendMessage(message), sent) << label;
            std::string response = "250 queued";
            if (c.wire.empty())
                response = c.refusal;
            else if (!sent)
                response = kNoSmtpUtf8 + c.address;
            EXPECT_EQ(smtp.LastResponse(), response) << label;
            smtp.Close();
            EXPECT_TRUE(server.Finish()) << label << ": " << server.Failure();

            // Nothing at all is sent for a member whose address cannot go.
            std::vector<std::string> lines = server.Received();
            ASSERT_FALSE(lines.empty()) << label;
            lines.erase(lines.begin()); // HELO or EHLO with the host name
            const std::vector<std::string> expected =
                sent
                    ? std::vector<std::string>{mailFrom, "RCPT TO:<" + c.wire + ">", "DATA", "QUIT"}
                    : std::vector<std::string>{"QUIT"};
            EXPECT_EQ(lines, expected) << label;
            if (sent)
            {
                // The header block names the member by the same form as the envelope.
                EXPECT_NE(server.Data().find("To: \"Member\" <" + c.wire + ">\r\n"),
                          std::string::npos)
                    << label;
            }
        }
}
