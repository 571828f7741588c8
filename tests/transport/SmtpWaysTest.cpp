// Each way of sending a member's transaction on its own, over an SMTP session alone (no
// connection object around them), on the in-memory stream: the session's EHLO findings, a
// lock-step transaction, a pipelined group with the next envelope behind its text, and a
// window of transactions in flight.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mime/CMailMessage.h"
#include "mime/MessageServices.h"
#include "support/CMemoryStream.h"
#include "transport/CLockStepTransactions.h"
#include "transport/CPipelinedGroup.h"
#include "transport/CSendSmtpConnection.h"
#include "transport/CSmtpSession.h"
#include "transport/CWindowTransactions.h"

using testsupport::CMemoryStream;
using Verdict = CTransactionWindow::Verdict;

namespace
{

constexpr const char* kWindowEhlo = "250-mx\r\n250-PIPELINING\r\n250-CHUNKING\r\n250 SIZE 5000\r\n";
constexpr const char* kEnvelopeA = "MAIL FROM:<list@example.org>\r\nRCPT TO:<a@example.org>\r\n";
constexpr const char* kEnvelopeB = "MAIL FROM:<list@example.org>\r\nRCPT TO:<b@example.org>\r\n";

// An SMTP session opened over the in-memory stream with the server's EHLO reply.
struct Session
{
    CMemoryStream server;
    CSmtpSession smtp;
    std::vector<std::unique_ptr<CMailMessage>> messages;

    Session(const char* ehlo, bool pipelining)
    {
        server.Serve("220 mx\r\n").Serve(ehlo);
        SmtpSettings settings;
        settings.server = "mx.example.org";
        settings.login = SmtpLoginMode::None;
        settings.timeoutMs = 2000;
        settings.pipelining = pipelining;
        settings.greetingName = "client.example.org";
        smtp.SetConnector(server.Connector());
        opened = smtp.Open(settings);
    }
    CMailMessage& Message(const std::string& to)
    {
        MessageServices services;
        services.newBoundary = [] { return std::string("b0"); };
        services.now = [] { return platform::LocalTime{}; };
        messages.push_back(std::make_unique<CMailMessage>(services));
        CMailMessage& message = *messages.back();
        message.m_from.m_strAddress = "list@example.org";
        message.m_strSubject = "News";
        CMailAddress recipient;
        recipient.m_strAddress = to;
        message.AddRecipient(recipient, CMailMessage::To);
        message.SetText("Hello\r\n.dot\r\n");
        return message;
    }
    // The writes after EHLO.
    std::vector<std::string> Writes() const
    {
        const std::vector<std::string> all = server.Writes();
        return {all.begin() + 1, all.end()};
    }

    std::string opened;
};

bool Starts(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}

} // namespace

// The session greets with EHLO where the settings ask for command groups, and reads what the
// reply announces; it sends groups only when the server announced PIPELINING.
TEST(SmtpSessionAlone, TheServersAnnouncements)
{
    struct Case
    {
        const char* ehlo;
        bool asked;
        const char* greeting;
        bool pipelining;
    };
    const Case cases[] = {
        {kWindowEhlo, true, "EHLO client.example.org\r\n", true},
        {"250-mx\r\n250 SIZE 5000\r\n", true, "EHLO client.example.org\r\n", false},
        {kWindowEhlo, false, "HELO client.example.org\r\n", false},
    };
    for (const Case& c : cases)
    {
        Session s(c.ehlo, c.asked);
        ASSERT_EQ(s.opened, "") << c.greeting;
        EXPECT_EQ(s.server.Writes().front(), c.greeting);
        const SmtpExtensions& offer = s.smtp.Extensions();
        const bool ehlo = c.asked;
        EXPECT_EQ(offer.size, ehlo) << c.ehlo;
        EXPECT_EQ(offer.sizeLimit, ehlo ? 5000u : 0u) << c.ehlo;
        EXPECT_EQ(offer.chunking, ehlo && c.pipelining) << c.ehlo;
        EXPECT_FALSE(offer.smtpUtf8) << c.ehlo;
        EXPECT_EQ(s.smtp.AsksPipelining(), c.asked) << c.ehlo;
        EXPECT_EQ(s.smtp.Pipelining(), c.pipelining) << c.ehlo;
    }
}

// Lock-step: each command waits for its reply, the text and the mark go in one write, and the
// declared size is the server's SIZE count.
TEST(SmtpLockStep, OneCommandAtATime)
{
    Session s("250-mx\r\n250 SIZE 5000\r\n", true);
    s.server.Serve("250 ok\r\n")
        .Serve("251 will forward\r\n")
        .Serve("354 go\r\n")
        .Serve("250 queued\r\n");
    ASSERT_EQ(s.opened, "");
    CLockStepTransactions lockStep(s.smtp);
    ASSERT_TRUE(lockStep.Send(s.Message("a@example.org"))) << s.smtp.LastResponse();
    const std::vector<std::string> writes = s.Writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_TRUE(Starts(writes[0], "MAIL FROM:<list@example.org> SIZE=")) << writes[0];
    EXPECT_EQ(writes[1], "RCPT TO:<a@example.org>\r\n");
    EXPECT_EQ(writes[2], "DATA\r\n");
    EXPECT_NE(writes[3].find("\r\n..dot\r\n.\r\n"), std::string::npos) << writes[3];
}

// A refused recipient ends the transaction before DATA; the refusal is the last response.
TEST(SmtpLockStep, ARefusalEndsTheTransaction)
{
    Session s(kWindowEhlo, false);
    s.server.Serve("250 ok\r\n").Serve("550 5.1.1 no such user\r\n");
    ASSERT_EQ(s.opened, "");
    CLockStepTransactions lockStep(s.smtp);
    EXPECT_FALSE(lockStep.Send(s.Message("gone@example.org")));
    EXPECT_EQ(s.smtp.LastResponse(), "550 5.1.1 no such user");
    EXPECT_EQ(s.Writes().size(), 2u);
    EXPECT_TRUE(s.smtp.IsConnected());
}

// A pipelined group: the envelope in one write, the text with the next envelope behind its
// mark, and the next transaction's replies read without a write of its own.
TEST(SmtpPipelinedGroup, TheNextEnvelopeFollowsTheMark)
{
    Session s("250-mx\r\n250 PIPELINING\r\n", true);
    s.server.Serve("250 ok\r\n250 ok\r\n354 go\r\n")
        .Serve("250 queued 1\r\n250 ok\r\n250 ok\r\n354 go\r\n")
        .Serve("250 queued 2\r\n");
    ASSERT_EQ(s.opened, "");
    CLockStepTransactions lockStep(s.smtp);
    CPipelinedGroup group(s.smtp, lockStep);
    CMailMessage& a = s.Message("a@example.org");
    CMailMessage& b = s.Message("b@example.org");
    ASSERT_TRUE(group.Send(a, &b)) << s.smtp.LastResponse();
    EXPECT_TRUE(group.Ahead());
    ASSERT_TRUE(group.Send(b, nullptr)) << s.smtp.LastResponse();
    EXPECT_FALSE(group.Ahead());
    const std::vector<std::string> writes = s.Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], std::string(kEnvelopeA) + "DATA\r\n");
    EXPECT_TRUE(writes[1].ends_with("\r\n.\r\n" + std::string(kEnvelopeB) + "DATA\r\n"))
        << writes[1];
    EXPECT_TRUE(writes[2].ends_with("\r\n.\r\n")) << writes[2];
}

// A refused message whose next envelope is on its way ends the connection without another
// byte: the server may take the next text for that envelope.
TEST(SmtpPipelinedGroup, ARefusalWithTheNextEnvelopeOnItsWayDropsTheConnection)
{
    Session s("250-mx\r\n250 PIPELINING\r\n", true);
    s.server.Serve("250 ok\r\n250 ok\r\n354 go\r\n").Serve("554 5.7.1 refused\r\n");
    ASSERT_EQ(s.opened, "");
    CLockStepTransactions lockStep(s.smtp);
    CPipelinedGroup group(s.smtp, lockStep);
    CMailMessage& a = s.Message("a@example.org");
    EXPECT_FALSE(group.Send(a, &s.Message("b@example.org")));
    EXPECT_EQ(s.smtp.LastResponse(), "554 5.7.1 refused");
    EXPECT_FALSE(group.Ahead());
    EXPECT_FALSE(s.smtp.IsConnected());
    EXPECT_EQ(s.Writes().size(), 2u);
}

// A window alone: transactions go out without waiting, each reply settles its own command,
// a refusal is followed by RSET, and the RSET's reply is read before anything else is said.
TEST(SmtpWindowAlone, RepliesSettleTheirOwnCommands)
{
    Session s(kWindowEhlo, true);
    s.server.Serve("250 ok\r\n550 5.1.1 no such user\r\n554 5.5.1 no valid recipients\r\n")
        .Serve("250 reset\r\n250 ok\r\n250 ok\r\n250 queued\r\n")
        .Serve("250 reset\r\n");
    ASSERT_EQ(s.opened, "");
    CWindowTransactions window(s.smtp);
    window.Reset(4);
    EXPECT_EQ(window.Size(), 4);
    EXPECT_EQ(window.Missing(), "");
    ASSERT_TRUE(window.Submit(s.Message("gone@example.org")));
    ASSERT_TRUE(window.Submit(s.Message("b@example.org")));
    EXPECT_EQ(window.InFlight(), 2u);
    Verdict verdict = Verdict::Accepted;
    ASSERT_TRUE(window.Collect(verdict));
    EXPECT_EQ(verdict, Verdict::Refused);
    EXPECT_EQ(s.smtp.LastResponse(), "550 5.1.1 no such user");
    ASSERT_TRUE(window.Collect(verdict));
    EXPECT_EQ(verdict, Verdict::Accepted);
    EXPECT_EQ(window.InFlight(), 0u);
    EXPECT_TRUE(window.Settle());
    EXPECT_TRUE(s.smtp.IsConnected());

    const std::vector<std::string> writes = s.Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_TRUE(Starts(writes[0], "MAIL FROM:<list@example.org> SIZE=")) << writes[0];
    EXPECT_TRUE(Starts(writes[1], "RSET\r\nMAIL FROM:")) << writes[1];
    EXPECT_EQ(writes[2], "RSET\r\n");
}

// A reply beyond the last one owed is a protocol fault: no verdict, the connection ends and
// the window forgets its transactions.
TEST(SmtpWindowAlone, AReplyOwedToNobodyEndsTheConnection)
{
    Session s(kWindowEhlo, true);
    s.server.Serve("250 ok\r\n250 ok\r\n250 queued\r\n").ServeWaiting("250 extra\r\n");
    ASSERT_EQ(s.opened, "");
    CWindowTransactions window(s.smtp);
    window.Reset(4);
    ASSERT_TRUE(window.Submit(s.Message("a@example.org")));
    Verdict verdict = Verdict::Accepted;
    EXPECT_FALSE(window.Collect(verdict));
    EXPECT_EQ(s.smtp.LastResponse(),
              "Protocol fault: the server sent a reply that answers no command (250 extra)");
    EXPECT_FALSE(s.smtp.IsConnected());
    EXPECT_EQ(window.InFlight(), 0u);
}

// Without pipelining asked for, or without CHUNKING, the window is one and says what is
// missing.
TEST(SmtpWindowAlone, TheWindowNeedsBothAnnouncements)
{
    Session unasked(kWindowEhlo, false);
    CWindowTransactions window(unasked.smtp);
    window.Reset(8);
    EXPECT_EQ(window.Size(), 1);
    EXPECT_EQ(window.Missing(), "");

    Session plain("250-mx\r\n250 PIPELINING\r\n", true);
    CWindowTransactions without(plain.smtp);
    without.Reset(8);
    EXPECT_EQ(without.Size(), 1);
    EXPECT_EQ(without.Missing(), "CHUNKING");
}

// A server that ends a connection without a word at the next MAIL FROM, after it took a
// message, took nothing of the next one: whichever way said that MAIL, the connection says so,
// and the message may go again on a new connection. The first transaction of a connection is
// never such a case.
TEST(SmtpWaysTogether, ASilentEndAtTheNextMailIsALossBetweenTransactions)
{
    struct Case
    {
        const char* name;
        bool pipelining;
        const char* firstReplies;
    };
    const Case cases[] = {
        {"lock-step", false, "250 ok\r\n"},
        {"a pipelined group", true, "250 ok\r\n250 ok\r\n354 go\r\n"},
    };
    for (const Case& c : cases)
    {
        CMemoryStream server;
        server.Serve("220 mx\r\n").Serve("250-mx\r\n250 PIPELINING\r\n").Serve(c.firstReplies);
        if (!c.pipelining)
            server.Serve("250 ok\r\n").Serve("354 go\r\n");
        server.Serve("250 queued\r\n");
        CSendSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        SmtpSettings settings;
        settings.server = "mx.example.org";
        settings.login = SmtpLoginMode::None;
        settings.timeoutMs = 2000;
        settings.pipelining = c.pipelining;
        settings.greetingName = "client.example.org";
        ASSERT_EQ(smtp.Open(settings), "") << c.name;
        Session messages(kWindowEhlo, false);
        ASSERT_TRUE(smtp.SendMessage(messages.Message("a@example.org"))) << c.name;
        EXPECT_FALSE(smtp.LostBetweenTransactions()) << c.name;
        EXPECT_FALSE(smtp.SendMessage(messages.Message("b@example.org"))) << c.name;
        EXPECT_EQ(smtp.LastResponse(), "Connection closed by the server, no reply to MAIL FROM")
            << c.name;
        EXPECT_TRUE(smtp.LostBetweenTransactions()) << c.name;
        smtp.Close();
    }
}
