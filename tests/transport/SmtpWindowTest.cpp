// A window of whole transactions in flight (PIPELINING with CHUNKING, RFC 2920 and RFC 3030):
// the verdicts drawn from each transaction's replies, and the conversations over the in-memory
// stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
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
        // The server kept the failed transaction open: the next MAIL is out of sequence, and
        // its recipient and text went into that transaction, which holds others' recipients
        // too; taken there, they are no delivery of this member's own: it goes again.
        {"joined the open transaction, taken there",
         {{250, 550, 554}, {503, 250, 250}},
         {Verdict::Refused, Verdict::Again}},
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

// Every reply settles only the command it fits: nothing owed, or an enhanced code that names
// another kind of command, and no command takes it.
TEST(TransactionWindow, ARepliesFitsOnlyTheCommandItAnswers)
{
    struct Case
    {
        const char* name;
        bool enhanced;
        int taken; // replies taken before: MAIL, RCPT, BDAT, then nothing is owed
        int code;
        const char* reply;
        bool fits;
    };
    const Case cases[] = {
        {"MAIL's own success", true, 0, 250, "250 2.1.0 Ok", true},
        {"a message's acceptance for MAIL", true, 0, 250, "250 2.0.0 Ok: queued", false},
        {"RCPT's own success", true, 1, 250, "250 2.1.5 Ok", true},
        {"a forwarded recipient", true, 1, 251, "251 2.1.5 will forward", true},
        {"a message's acceptance for RCPT", true, 1, 250, "250 2.6.0 queued", false},
        {"the chunk's own success", true, 2, 250, "250 2.0.0 Ok: queued", true},
        {"a recipient's success for the chunk", true, 2, 250, "250 2.1.5 Ok", false},
        {"a refusal is judged by its code alone", true, 2, 550, "550 5.1.1 no such user", true},
        {"a success without an enhanced code", true, 0, 250, "250 Ok", true},
        {"without the announcement the enhanced code says nothing", false, 2, 250, "250 2.1.5 Ok",
         true},
        {"a reply when nothing is owed", false, 3, 250, "250 Ok", false},
    };
    for (const Case& c : cases)
    {
        CTransactionWindow window;
        window.ExpectEnhancedCodes(c.enhanced);
        window.AddTransaction(1, 1);
        Verdict verdict = Verdict::Refused;
        std::string cause;
        for (int i = 0; i < c.taken; ++i)
            window.Take(250, "250 ok", verdict, cause);
        EXPECT_EQ(window.Fits(c.code, c.reply), c.fits) << c.name;
        const char* awaiting = window.Awaiting();
        const bool settled = window.Take(c.code, c.reply, verdict, cause);
        // A reply that fits nothing is taken by nothing: the command owed still waits for its
        // own.
        if (!c.fits)
        {
            EXPECT_FALSE(settled) << c.name;
            EXPECT_EQ(window.Awaiting(), awaiting) << c.name;
            EXPECT_EQ(window.Transactions(), c.taken < 3 ? 1u : 0u) << c.name;
        }
    }
}

TEST(TransactionWindow, AChunkAnsweredAsAnUnknownCommand)
{
    CTransactionWindow window;
    window.AddTransaction(1, 1);
    EXPECT_FALSE(window.RefusesChunking(502)); // MAIL's
    Verdict verdict = Verdict::Refused;
    std::string cause;
    window.Take(250, "250 ok", verdict, cause);
    window.Take(250, "250 ok", verdict, cause);
    EXPECT_TRUE(window.RefusesChunking(502));
    EXPECT_TRUE(window.RefusesChunking(500));
    EXPECT_FALSE(window.RefusesChunking(503)); // out of sequence: the chunk was read
    EXPECT_FALSE(window.RefusesChunking(554));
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

// Each transaction goes out in one write without waiting for a reply, one behind another
// after RSET; its text travels as it is (no dot doubled, no end-of-data mark), and the replies
// a server sends together are matched to their transactions in order.
TEST(SmtpWindow, TransactionsGoOutWithoutWaitingAndTheirTextAsItIs)
{
    Window w;
    w.server.Serve("250 ok\r\n250 ok\r\n250 queued 1\r\n250 reset\r\n250 ok\r\n250 ok\r\n")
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
                  "RSET\r\n" + Transaction("b@example.org", Carried(*w.messages[1])), "QUIT\r\n"}));
}

// A refusal fails its own member: RSET follows it, and the transactions after it keep theirs.
TEST(SmtpWindow, ARefusalIsFollowedByRsetAndTheWindowGoesOn)
{
    Window w;
    w.server.Serve("250 ok\r\n550 5.1.1 no such user\r\n554 5.5.1 no valid recipients\r\n")
        .Serve("250 reset\r\n250 ok\r\n250 ok\r\n250 queued\r\n250 reset\r\n")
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
    w.server.Serve("250 ok\r\n250 ok\r\n250 queued\r\n250 reset\r\n250 ok\r\n");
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

// One reply too many shifts every later verdict on the connection: however it shows, the
// connection ends with a protocol fault instead, and no verdict is drawn from it.
TEST(SmtpWindow, OneReplyTooManyEndsTheConnectionWithoutAVerdict)
{
    constexpr const char* kEnhancedEhlo = "250-mx\r\n250-PIPELINING\r\n250-CHUNKING\r\n"
                                          "250 ENHANCEDSTATUSCODES\r\n";
    struct Case
    {
        const char* name;
        const char* ehlo;
        std::vector<std::pair<std::string, bool>> served; // piece, already waiting
        const char* response;
    };
    const Case cases[] = {
        {"the extra reply comes with the others",
         kChunkingEhlo,
         {{"250 ok\r\n250 ok\r\n250 ok\r\n250 queued\r\n", false}},
         "Protocol fault: the server sent a reply that answers no command (250 queued)"},
        {"the extra reply waits after the last one owed",
         kChunkingEhlo,
         {{"250 ok\r\n250 ok\r\n250 queued\r\n", false}, {"250 extra\r\n", true}},
         "Protocol fault: the server sent a reply that answers no command (250 extra)"},
        {"an extra sender's success lands on the chunk",
         kEnhancedEhlo,
         {{"250 2.1.0 ok\r\n250 2.1.0 ok\r\n250 2.1.5 ok\r\n250 2.0.0 queued\r\n", false}},
         "Protocol fault: the server's reply does not answer BDAT (250 2.1.5 ok)"},
    };
    for (const Case& c : cases)
    {
        Window w(c.ehlo);
        for (const auto& [piece, waiting] : c.served)
            waiting ? w.server.ServeWaiting(piece) : w.server.Serve(piece);
        w.Open();
        ASSERT_TRUE(w.smtp.Submit(w.Message("a@example.org"))) << c.name;
        Verdict verdict = Verdict::Accepted;
        EXPECT_FALSE(w.smtp.Collect(verdict)) << c.name;
        EXPECT_EQ(w.smtp.LastResponse(), c.response) << c.name;
        EXPECT_FALSE(w.smtp.IsConnected()) << c.name;
        EXPECT_EQ(w.smtp.InFlight(), 0u) << c.name;
        EXPECT_EQ(w.server.Lines().back().rfind("BDAT", 0), std::string::npos) << c.name;
    }
}

// The replies a server owes, with their own enhanced codes, give their verdicts; a 421 that
// waits after the last of them is the server's farewell, not a fault.
TEST(SmtpWindow, OwedRepliesAndAFarewellAreNoFault)
{
    Window w("250-mx\r\n250-PIPELINING\r\n250-CHUNKING\r\n250 ENHANCEDSTATUSCODES\r\n");
    w.server.Serve("250 2.1.0 ok\r\n250 2.1.5 ok\r\n250 2.0.0 queued\r\n")
        .ServeWaiting("421 4.3.2 shutting down\r\n");
    w.Open();
    ASSERT_TRUE(w.smtp.Submit(w.Message("a@example.org")));
    EXPECT_EQ(w.Collect(), Verdict::Accepted);
    EXPECT_FALSE(w.smtp.IsConnected());
}

// Replies owed to nobody wait before QUIT, or behind the greeting of a connection with a
// window: the connection ends there.
TEST(SmtpWindow, AReplyOwedToNobodyBeforeQuitOrTheFirstTransaction)
{
    Window before;
    before.server.Serve("250 ok\r\n550 5.1.1 no such user\r\n554 5.5.1 no valid recipients\r\n")
        .Serve("250 reset\r\n250 extra\r\n")
        .Serve("221 bye\r\n");
    before.Open();
    ASSERT_TRUE(before.smtp.Submit(before.Message("gone@example.org")));
    EXPECT_EQ(before.Collect(), Verdict::Refused);
    EXPECT_FALSE(before.smtp.QuitAndWait());
    EXPECT_EQ(before.smtp.LastResponse(),
              "Protocol fault: the server sent a reply that answers no command (250 extra)");
    EXPECT_EQ(before.server.Lines().back(), "RSET"); // no QUIT

    CMemoryStream server;
    server.Serve("220 mx\r\n").Serve(kChunkingEhlo).ServeWaiting("250 ok\r\n");
    CSendSmtpConnection smtp;
    smtp.SetConnector(server.Connector());
    EXPECT_EQ(smtp.Open(WindowSettings(4)),
              "Protocol fault: the server sent a reply that answers no command (250 ok) ");
    EXPECT_FALSE(smtp.IsConnected());
}

// A server that keeps a failed transaction open would take the next member's recipient and
// text into it: the transaction behind it starts with RSET, so it is a transaction of its own.
TEST(SmtpWindow, ATransactionBehindAFailedOneStartsAfresh)
{
    Window w;
    w.server.Serve("250 ok\r\n250 ok\r\n554 5.7.1 refused\r\n")
        .Serve("250 reset\r\n250 ok\r\n250 ok\r\n250 queued 2\r\n250 reset\r\n")
        .Serve("221 bye\r\n");
    w.Open();
    ASSERT_TRUE(w.smtp.Submit(w.Message("a@example.org")));
    ASSERT_TRUE(w.smtp.Submit(w.Message("b@example.org")));
    EXPECT_EQ(w.Collect(), Verdict::Refused);
    EXPECT_EQ(w.Collect(), Verdict::Accepted);
    EXPECT_TRUE(w.smtp.QuitAndWait());
    const std::vector<std::string> writes = w.server.Writes();
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[2].rfind("RSET\r\nMAIL FROM:", 0), 0u) << writes[2]; // b, behind a
    EXPECT_EQ(writes[3], "RSET\r\n");                                     // after a's refusal
}

// A server that announced CHUNKING but answers BDAT as an unknown command read the chunk as
// commands: the connection ends, the member goes again, and the next connection sends DATA.
TEST(SmtpWindow, BdatRefusedAsUnknownFallsBackToData)
{
    Window w;
    w.server
        .Serve("250 ok\r\n250 ok\r\n502 5.5.1 command not implemented\r\n"
               "500 5.5.2 unknown\r\n500 5.5.2 unknown\r\n")
        .Serve("220 mx\r\n")
        .Serve(kChunkingEhlo)
        .Serve("250 ok\r\n250 ok\r\n354 go\r\n")
        .Serve("250 queued\r\n");
    w.smtp.SetConnector(w.server.Connector(2));
    ASSERT_EQ(w.smtp.Open(WindowSettings(4)), "");
    ASSERT_TRUE(w.smtp.Submit(w.Message("a@example.org")));
    ASSERT_TRUE(w.smtp.Submit(w.Message("b@example.org")));
    EXPECT_EQ(w.Collect(), Verdict::Again);
    EXPECT_EQ(w.smtp.LastResponse(), "The server refused BDAT although it announced CHUNKING: "
                                     "messages go with DATA (502 5.5.1 command not implemented)");
    EXPECT_FALSE(w.smtp.IsConnected());
    EXPECT_EQ(w.smtp.InFlight(), 0u);

    ASSERT_EQ(w.smtp.Open(WindowSettings(4)), "");
    EXPECT_EQ(w.smtp.Window(), 1);
    EXPECT_TRUE(w.smtp.SendMessage(*w.messages[0]));
    const std::vector<std::string> lines = w.server.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DATA"), lines.end());
}

// A message larger than a chunk goes in chunks no larger, however large its pieces: the
// window never holds more of its text than one chunk.
TEST(SmtpWindow, ALargeMessageGoesInBoundedChunks)
{
    constexpr std::size_t kChunk = 256 * 1024;
    std::string text;
    while (text.size() < 3 * kChunk)
        text += ".a line that begins with a dot, and a few more words to fill it\r\n";
    Window w;
    w.server.Serve("250 ok\r\n250 ok\r\n250 chunk\r\n250 chunk\r\n250 chunk\r\n250 queued\r\n");
    w.Open();
    CMailMessage& message = w.Message("a@example.org", text);
    ASSERT_TRUE(w.smtp.Submit(message));
    EXPECT_EQ(w.Collect(), Verdict::Accepted);

    // The chunks, read back as a server reads them.
    const std::string written = w.server.Written();
    std::size_t pos = written.find("BDAT ");
    std::string carried;
    std::vector<std::size_t> sizes;
    bool last = false;
    while (pos != std::string::npos && !last)
    {
        const std::size_t end = written.find("\r\n", pos);
        const std::string command = written.substr(pos, end - pos);
        const std::size_t size = std::stoul(command.substr(5));
        last = command.ends_with(" LAST");
        sizes.push_back(size);
        carried += written.substr(end + 2, size);
        pos = end + 2 + size;
        EXPECT_EQ(written.compare(pos, 5, last ? std::string() : "BDAT "), 0) << command;
    }
    EXPECT_TRUE(last);
    EXPECT_EQ(carried, Carried(message));
    ASSERT_EQ(sizes.size(), 4u);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], kChunk);
    EXPECT_LE(sizes.back(), kChunk);
}

// Outside a window a 503 to MAIL never lets a text follow: lock-step stops at it, and a command
// group whose DATA was answered 354 all the same ends without a byte of the text.
TEST(SmtpWindow, WithoutAWindowANestedMailSendsNoText)
{
    struct Case
    {
        const char* name;
        bool pipelining;
        const char* replies;
    };
    const Case cases[] = {
        {"lock-step", false, "503 5.5.1 nested MAIL\r\n"},
        {"a command group", true, "503 5.5.1 nested MAIL\r\n250 ok\r\n354 go\r\n"},
    };
    for (const Case& c : cases)
    {
        CMemoryStream server;
        server.Serve("220 mx\r\n").Serve(kChunkingEhlo).Serve(c.replies);
        CSendSmtpConnection smtp;
        smtp.SetConnector(server.Connector());
        SmtpSettings settings = WindowSettings(1);
        settings.pipelining = c.pipelining;
        ASSERT_EQ(smtp.Open(settings), "") << c.name;
        CMailMessage message(FixedServices());
        PrepareMessage(message, "b@example.org", "Hello");
        EXPECT_FALSE(smtp.SendMessage(message)) << c.name;
        EXPECT_EQ(server.Written().find("Subject:"), std::string::npos) << c.name;
        smtp.Close();
    }
}
