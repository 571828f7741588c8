// A window of whole transactions in flight (PIPELINING with CHUNKING, RFC 2920 and RFC 3030):
// the verdicts drawn from each transaction's replies, and the conversations over the in-memory
// stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mime/CMailMessage.h"
#include "mime/MessageServices.h"
#include "mime/MessageWalk.h"
#include "support/CMemoryStream.h"
#include "transport/CSendSmtpConnection.h"
#include "transport/CTransactionWindow.h"

using testsupport::CMemoryStream;
using Verdict = CTransactionWindow::Verdict;

namespace
{

// The verdicts a window gives for transactions of one recipient and one chunk, each answered
// with the codes given (MAIL, RCPT, BDAT), an RSET written after every refusal as the
// connection writes it, and answered 250.
std::vector<Verdict> VerdictsFor(const std::vector<std::vector<int>>& transactions)
{
    CTransactionWindow window;
    for (std::size_t i = 0; i < transactions.size(); ++i)
        window.AddTransaction(1, 1);
    std::vector<Verdict> verdicts;
    for (const std::vector<int>& codes : transactions)
    {
        for (const int code : codes)
        {
            Verdict verdict = Verdict::Refused;
            std::string cause;
            if (!window.Take(code, std::to_string(code) + " reply", verdict, cause))
                continue;
            verdicts.push_back(verdict);
            EXPECT_EQ(cause.empty(), verdict != Verdict::Refused);
            if (verdict == Verdict::Refused)
                window.AddReset();
        }
    }
    // The resets owed come last.
    Verdict unused = Verdict::Refused;
    std::string cause;
    while (!window.Empty())
        EXPECT_FALSE(window.Take(250, "250 reset", unused, cause));
    EXPECT_EQ(window.Transactions(), 0u);
    return verdicts;
}

} // namespace

TEST(TransactionWindow, VerdictsComeFromEachTransactionsOwnReplies)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<int>> replies;
        std::vector<Verdict> verdicts;
    };
    const Case cases[] = {
        {"all taken", {{250, 250, 250}, {250, 251, 250}}, {Verdict::Accepted, Verdict::Accepted}},
        {"a refused recipient fails that member alone",
         {{250, 550, 554}, {250, 250, 250}},
         {Verdict::Refused, Verdict::Accepted}},
        {"a refused message fails that member alone",
         {{250, 250, 554}, {250, 250, 250}},
         {Verdict::Refused, Verdict::Accepted}},
        {"a refused sender", {{550, 503, 503}}, {Verdict::Refused}},
        // The server kept the failed transaction open: the next MAIL is out of sequence, but
        // its recipient and text joined the open transaction and were taken.
        {"joined the open transaction and was taken",
         {{250, 550, 554}, {503, 250, 250}},
         {Verdict::Refused, Verdict::Accepted}},
        // The same, but refused with it: nothing was tried for this member, it goes again.
        {"refused with the open transaction",
         {{250, 250, 554}, {503, 250, 554}, {503, 503, 503}},
         {Verdict::Refused, Verdict::Again, Verdict::Again}},
        // No failure before it: an out-of-sequence MAIL is this transaction's own refusal.
        {"out of sequence on its own", {{503, 503, 503}}, {Verdict::Refused}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerdictsFor(c.replies), c.verdicts) << c.name;
}

TEST(TransactionWindow, AnAbandonedTransactionIsRefusedWithItsCause)
{
    CTransactionWindow window;
    window.AddTransaction(1, 2, true, "File of the message cannot be read");
    window.AddReset();
    Verdict verdict = Verdict::Accepted;
    std::string cause;
    EXPECT_STREQ(window.Awaiting(), "MAIL FROM");
    EXPECT_FALSE(window.Take(250, "250 ok", verdict, cause));
    EXPECT_STREQ(window.Awaiting(), "RCPT TO");
    EXPECT_FALSE(window.Take(250, "250 ok", verdict, cause));
    EXPECT_STREQ(window.Awaiting(), "BDAT");
    EXPECT_FALSE(window.Take(250, "250 chunk", verdict, cause));
    EXPECT_TRUE(window.Take(250, "250 chunk", verdict, cause));
    EXPECT_EQ(verdict, Verdict::Refused);
    EXPECT_EQ(cause, "File of the message cannot be read");
    EXPECT_STREQ(window.Awaiting(), "RSET");
}

// ---------------------------------------------------------------------------------------------
// Conversations

namespace
{

constexpr const char* kChunkingEhlo =
    "250-mx\r\n250-PIPELINING\r\n250-CHUNKING\r\n250 8BITMIME\r\n";

SmtpSettings WindowSettings(int window)
{
    SmtpSettings settings;
    settings.server = "mx.example.org";
    settings.login = SmtpLoginMode::None;
    settings.timeoutMs = 2000;
    settings.pipelining = true;
    settings.window = window;
    settings.greetingName = "client.example.org";
    return settings;
}

MessageServices FixedServices()
{
    MessageServices services;
    services.newBoundary = [] { return std::string("b0"); };
    services.now = [] { return platform::LocalTime{}; };
    return services;
}

// A message to one recipient whose text has lines beginning with a dot, and no line end at
// its end.
void PrepareMessage(CMailMessage& message, const std::string& to, const std::string& text)
{
    message.m_from.m_strAddress = "list@example.org";
    message.m_strSubject = "News";
    CMailAddress recipient;
    recipient.m_strAddress = to;
    message.AddRecipient(recipient, CMailMessage::To);
    message.SetText(text);
}

// The message as BDAT carries it: the text as it is (the rendering doubles a line's leading
// dot for DATA), its last line ended.
std::string Carried(CMailMessage& message)
{
    std::string stuffed;
    EXPECT_TRUE(RenderMessage(message, stuffed));
    std::string text;
    for (std::size_t i = 0; i < stuffed.size(); ++i)
        if (!(stuffed[i] == '.' && (i == 0 || stuffed[i - 1] == '\n')))
            text += stuffed[i];
        else if (i + 1 < stuffed.size() && stuffed[i + 1] == '.')
            text += stuffed[++i];
    return text.ends_with("\r\n") ? text : text + "\r\n";
}

std::string Transaction(const std::string& to, const std::string& text)
{
    return "MAIL FROM:<list@example.org>\r\nRCPT TO:<" + to + ">\r\nBDAT " +
           std::to_string(text.size()) + " LAST\r\n" + text;
}

struct Window
{
    CMemoryStream server;
    CSendSmtpConnection smtp;
    std::vector<std::unique_ptr<CMailMessage>> messages;

    explicit Window(const char* ehlo = kChunkingEhlo) { server.Serve("220 mx\r\n").Serve(ehlo); }
    void Open(int window = 4)
    {
        smtp.SetConnector(server.Connector());
        ASSERT_EQ(smtp.Open(WindowSettings(window)), "");
    }
    CMailMessage& Message(const std::string& to, const std::string& text = "Hello\r\n.dot\r\nend")
    {
        messages.push_back(std::make_unique<CMailMessage>(FixedServices()));
        PrepareMessage(*messages.back(), to, text);
        return *messages.back();
    }
    Verdict Collect()
    {
        Verdict verdict = Verdict::Refused;
        EXPECT_TRUE(smtp.Collect(verdict)) << smtp.LastResponse();
        return verdict;
    }
};

} // namespace

// Each transaction goes out in one write without waiting for a reply; its text travels as it
// is (no dot doubled, no end-of-data mark), and the replies a server sends together are matched
// to their transactions in order.
TEST(SmtpWindow, TransactionsGoOutWithoutWaitingAndTheirTextAsItIs)
{
    Window w;
    w.server.Serve("250 ok\r\n250 ok\r\n250 queued 1\r\n250 ok\r\n250 ok\r\n")
        .Serve("250 queued 2\r\n")
        .Serve("221 bye\r\n");
    w.Open();
    EXPECT_EQ(w.smtp.Window(), 4);
    EXPECT_EQ(w.smtp.MissingForWindow(), "");
    ASSERT_TRUE(w.smtp.Submit(w.Message("a@example.org")));
    ASSERT_TRUE(w.smtp.Submit(w.Message("b@example.org")));
    EXPECT_EQ(w.smtp.InFlight(), 2u);
    EXPECT_EQ(w.Collect(), Verdict::Accepted);
    EXPECT_EQ(w.Collect(), Verdict::Accepted);
    EXPECT_EQ(w.smtp.InFlight(), 0u);
    EXPECT_TRUE(w.smtp.QuitAndWait());

    const std::string first = Carried(*w.messages[0]);
    EXPECT_NE(first.find("\r\n.dot\r\nend\r\n"), std::string::npos) << first;
    EXPECT_EQ(w.server.Writes(),
              (std::vector<std::string>{
                  "EHLO client.example.org\r\n", Transaction("a@example.org", first),
                  Transaction("b@example.org", Carried(*w.messages[1])), "QUIT\r\n"}));
}

// A refusal fails its own member: RSET follows it, and the transactions after it keep theirs.
TEST(SmtpWindow, ARefusalIsFollowedByRsetAndTheWindowGoesOn)
{
    Window w;
    w.server.Serve("250 ok\r\n550 5.1.1 no such user\r\n554 5.5.1 no valid recipients\r\n")
        .Serve("250 ok\r\n250 ok\r\n250 queued\r\n250 reset\r\n")
        .Serve("221 bye\r\n");
    w.Open();
    ASSERT_TRUE(w.smtp.Submit(w.Message("gone@example.org")));
    ASSERT_TRUE(w.smtp.Submit(w.Message("b@example.org")));
    EXPECT_EQ(w.Collect(), Verdict::Refused);
    EXPECT_EQ(w.smtp.LastResponse(), "550 5.1.1 no such user");
    EXPECT_EQ(w.Collect(), Verdict::Accepted);
    EXPECT_TRUE(w.smtp.QuitAndWait());
    const std::vector<std::string> lines = w.server.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "RSET");
    EXPECT_EQ(lines.back(), "QUIT");
}

// The connection ends in the middle of the window: the awaited reply names the command, and
// every transaction still in flight is forgotten.
TEST(SmtpWindow, AConnectionThatEndsForgetsTheWindow)
{
    Window w;
    w.server.Serve("250 ok\r\n250 ok\r\n250 queued\r\n250 ok\r\n");
    w.Open();
    for (const char* to : {"a@example.org", "b@example.org", "c@example.org"})
        ASSERT_TRUE(w.smtp.Submit(w.Message(to)));
    EXPECT_EQ(w.Collect(), Verdict::Accepted);
    Verdict verdict = Verdict::Accepted;
    EXPECT_FALSE(w.smtp.Collect(verdict));
    EXPECT_EQ(w.smtp.LastResponse(), "Connection closed by the server, no reply to RCPT TO");
    EXPECT_EQ(w.smtp.InFlight(), 0u);
    EXPECT_FALSE(w.smtp.IsConnected());
}

// 421 closes the connection: the oldest transaction takes it, the rest are forgotten.
TEST(SmtpWindow, A421EndsTheWindowWithAVerdict)
{
    Window w;
    w.server.Serve("421 4.7.0 try again later\r\n");
    w.Open();
    ASSERT_TRUE(w.smtp.Submit(w.Message("a@example.org")));
    ASSERT_TRUE(w.smtp.Submit(w.Message("b@example.org")));
    EXPECT_EQ(w.Collect(), Verdict::Refused);
    EXPECT_EQ(w.smtp.LastResponse(), "421 4.7.0 try again later");
    EXPECT_EQ(w.smtp.InFlight(), 0u);
    EXPECT_FALSE(w.smtp.IsConnected());
}

// A message the server's SIZE refuses, or an address that cannot go, costs no byte and leaves
// the window as it was.
TEST(SmtpWindow, AFaultOfTheMessageCostsNoByte)
{
    Window w("250-mx\r\n250-PIPELINING\r\n250-CHUNKING\r\n250 SIZE 1000\r\n");
    w.server.Serve("221 bye\r\n");
    w.Open();
    EXPECT_FALSE(w.smtp.Submit(w.Message("a@example.org", std::string(2000, 'x'))));
    EXPECT_NE(w.smtp.LastResponse().find("(SIZE)"), std::string::npos) << w.smtp.LastResponse();
    EXPECT_FALSE(w.smtp.Submit(w.Message("member@")));
    EXPECT_NE(w.smtp.LastResponse().find("Invalid address"), std::string::npos)
        << w.smtp.LastResponse();
    EXPECT_EQ(w.smtp.InFlight(), 0u);
    EXPECT_TRUE(w.smtp.IsConnected());
    EXPECT_TRUE(w.smtp.QuitAndWait());
    EXPECT_EQ(w.server.Lines(), (std::vector<std::string>{"EHLO client.example.org", "QUIT"}));
}

// The window needs both announcements; without them the connection has a window of one.
TEST(SmtpWindow, WithoutChunkingTheWindowIsOne)
{
    struct Case
    {
        const char* ehlo;
        const char* missing;
    };
    const Case cases[] = {
        {"250-mx\r\n250 PIPELINING\r\n", "CHUNKING"},
        {"250-mx\r\n250 CHUNKING\r\n", "PIPELINING"},
        {"250 mx\r\n", "PIPELINING and CHUNKING"},
    };
    for (const Case& c : cases)
    {
        Window w(c.ehlo);
        w.Open(16);
        EXPECT_EQ(w.smtp.Window(), 1) << c.ehlo;
        EXPECT_EQ(w.smtp.MissingForWindow(), c.missing);
        w.smtp.Close();
    }
}
