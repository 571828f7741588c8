// Reading a mailbox over the in-memory stream: the server's answers in the pieces given, the
// client's lines as sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CMemoryStream.h"
#include "transport/CPop3Connection.h"
#include "transport/MailSettings.h"

using testsupport::CMemoryStream;

namespace
{

// One answer each for the greeting, USER and PASS. Login uses up exactly these, so the pieces
// served next belong to the command under test.
constexpr const char* kLogin[] = {"+OK ready\r\n", "+OK\r\n", "+OK in\r\n"};

// No port is needed, since each test sets a connector that leads to the memory stream. User and
// password must match the lines in WithLogin.
PopSettings Settings()
{
    PopSettings settings;
    settings.server = "pop.example.org";
    settings.user = "list";
    settings.password = "s3cret!";
    settings.timeoutMs = 5000;
    return settings;
}

// A server that accepts the login and then serves `pieces`.
CMemoryStream LoggedIn(const std::vector<std::string>& pieces)
{
    CMemoryStream server;
    // Answers are read in the order served, so the login has to go in first.
    for (const char* piece : kLogin)
        server.Serve(piece);
    for (const std::string& piece : pieces)
        server.Serve(piece);
    return server;
}

// Puts the login commands in front, so that a test lists only the lines it causes itself.
std::vector<std::string> WithLogin(std::vector<std::string> lines)
{
    lines.insert(lines.begin(), {"USER list", "PASS s3cret!"});
    return lines;
}

} // namespace

// Each row logs in, retrieves message 3 and then tries to quit, which shows both the outcome and
// whether the session survived it.
TEST(Pop3Mailbox, Retrievals)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> pieces; // after the login
        // Bounds the message, not a single line. In the row "larger than the bound" two lines of
        // 12 bytes with their line ends make 24, over the 20 allowed.
        std::size_t maxBytes;
        Pop3Retrieval outcome;
        // Empty for every outcome but Read: no part of a message is handed out.
        std::string message;
        std::string response = {}; // the last response when not read
    };
    // Ten bytes over 1 MiB. Its row allows a message of 10 MiB, so the limit on a line is what
    // stops it and not the bound on the message.
    const std::string longLine(1024 * 1024 + 10, 'x');
    // The same message must come out whether it arrives at once, in fragments or with bare line
    // feeds, which are turned into CRLF. In the stuffed row only one dot goes from each line: ".."
    // gives "." and "..." gives "..", while a lone "." ends the message.
    const Case cases[] = {
        {"one piece",
         {"+OK 20 octets\r\nSubject: a\r\n\r\nbody\r\n.\r\n"},
         1000,
         Pop3Retrieval::Read,
         "Subject: a\r\n\r\nbody\r\n"},
        // The status line and every line split across reads, the end line too.
        {"split across reads",
         {"+OK", " 20 octets\r", "\nSubj", "ect: a\r\n\r", "\nbo", "dy\r\n.", "\r", "\n"},
         1000,
         Pop3Retrieval::Read,
         "Subject: a\r\n\r\nbody\r\n"},
        // RFC 1939 section 3: the first "." of a line that begins with one was put in front.
        {"byte-stuffed lines",
         {"+OK\r\nSubject: dots\r\n\r\n..\r\n...\r\n..x\r\n.\r\n"},
         1000,
         Pop3Retrieval::Read,
         "Subject: dots\r\n\r\n.\r\n..\r\n.x\r\n"},
        {"bare line feeds",
         {"+OK\nSubject: a\n\nbody\n.\n"},
         1000,
         Pop3Retrieval::Read,
         "Subject: a\r\n\r\nbody\r\n"},
        {"empty message", {"+OK 0 octets\r\n.\r\n"}, 1000, Pop3Retrieval::Read, ""},
        {"refused",
         {"-ERR no such message\r\n"},
         1000,
         Pop3Retrieval::Refused,
         "",
         "-ERR no such message"},
        {"larger than the bound",
         {"+OK\r\n0123456789\r\n0123456789\r\n.\r\n"},
         20,
         Pop3Retrieval::TooLarge,
         "",
         "Message larger than the bound"},
        {"a line beyond the reply limit",
         {"+OK\r\nSubject: a\r\n\r\n" + longLine + "\r\n.\r\n"},
         10 * 1024 * 1024,
         Pop3Retrieval::LineTooLong,
         "",
         "Message with a line beyond the reply limit"},
        {"cut off",
         {"+OK\r\nSubject: a\r\n"},
         1000,
         Pop3Retrieval::Failed,
         "",
         "The connection ended inside an answer: "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryStream server = LoggedIn(c.pieces);
        // Answers the QUIT that follows in every row but "cut off", where none is sent.
        server.Serve("+OK bye\r\n");
        CPop3Connection pop;
        pop.SetConnector(server.Connector());
        ASSERT_TRUE(pop.Login(Settings())) << pop.LastResponse();
        // Starts with old text, so that Read must replace it rather than append, and any other
        // outcome must clear it.
        std::string message = "left from before";
        EXPECT_EQ(pop.Retrieve(3, c.maxBytes, message), c.outcome);
        EXPECT_EQ(message, c.message);
        // The response is compared whole, so the "cut off" text really ends in a colon and a
        // space.
        if (c.outcome != Pop3Retrieval::Read)
        {
            EXPECT_EQ(pop.LastResponse(), c.response);
        }
        // The session goes on after everything but a failed connection, which is closed
        // without QUIT: the server deletes nothing.
        const bool failed = c.outcome == Pop3Retrieval::Failed;
        EXPECT_EQ(pop.IsConnected(), !failed);
        EXPECT_EQ(pop.Quit(), !failed);
        // The commands sent are the proof that a failed session never tries a QUIT.
        EXPECT_EQ(server.Lines(), WithLogin(failed ? std::vector<std::string>{"RETR 3"}
                                                   : std::vector<std::string>{"RETR 3", "QUIT"}));
    }
}

TEST(Pop3Mailbox, ALineAfterAnOverlongOneIsReadInStep)
{
    // The rest of an overlong line that is a lone "." is not the end of the answer; the
    // message after it is read whole.
    CMemoryStream server = LoggedIn({"+OK\r\n" + std::string(1024 * 1024, 'x') + ".\r\n.\r\n",
                                     "+OK\r\nSubject: next\r\n.\r\n"});
    CPop3Connection pop;
    pop.SetConnector(server.Connector());
    ASSERT_TRUE(pop.Login(Settings()));
    std::string message;
    // Before it returns, the client has to read on to the real end line. Otherwise the leftover
    // bytes would be taken for the status line of the next RETR.
    EXPECT_EQ(pop.Retrieve(1, 10 * 1024 * 1024, message), Pop3Retrieval::LineTooLong);
    EXPECT_EQ(pop.Retrieve(2, 1000, message), Pop3Retrieval::Read);
    EXPECT_EQ(message, "Subject: next\r\n");
}

// Runs one UIDL per row and checks the entries, the response and whether the connection stays
// open.
TEST(Pop3Mailbox, Listings)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> pieces;
        bool read;
        // Empty whenever the listing fails, even if some lines before the bad one were readable,
        // such as "1 abc" before "nonsense".
        std::vector<std::pair<unsigned, std::string>> entries;
        std::string response = {};
        // Only a connection that ends inside the answer closes the session. A refusal or an
        // unreadable line leaves it usable.
        bool connected = true;
    };
    // In the first row both ids are cut in the middle: "whq" and "tswO00WBw" must join to one
    // value, and the end line comes in a piece of its own.
    const Case cases[] = {
        {"split across reads",
         {"+OK 2 messages\r\n1 whq", "tswO00WBw\r\n2 QhdPYR:", "00WBw1Ph7x7\r\n", ".\r\n"},
         true,
         {{1, "whqtswO00WBw"}, {2, "QhdPYR:00WBw1Ph7x7"}}},
        {"empty mailbox", {"+OK\r\n.\r\n"}, true, {}},
        // RFC 1939 section 7: UIDL is optional.
        {"no UIDL",
         {"-ERR unknown command\r\n"},
         false,
         {},
         "The server lists no unique ids of its messages (UIDL): -ERR unknown command"},
        {"unreadable line",
         {"+OK\r\n1 abc\r\nnonsense\r\n2 def\r\n.\r\n"},
         false,
         {},
         "Unreadable line in the answer to UIDL: nonsense"},
        {"cut off",
         {"+OK\r\n1 abc\r\n"},
         false,
         {},
         "The connection ended inside an answer: ",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMemoryStream server = LoggedIn(c.pieces);
        server.Serve("+OK\r\n");
        CPop3Connection pop;
        pop.SetConnector(server.Connector());
        ASSERT_TRUE(pop.Login(Settings()));
        std::vector<Pop3Entry> ids;
        EXPECT_EQ(pop.ListUniqueIds(ids), c.read);
        // Copied into pairs so that the whole list is compared, and printed on failure, in one
        // step.
        std::vector<std::pair<unsigned, std::string>> got;
        for (const Pop3Entry& entry : ids)
            got.emplace_back(entry.number, entry.value);
        EXPECT_EQ(got, c.entries);
        if (!c.read)
        {
            EXPECT_EQ(pop.LastResponse(), c.response);
        }
        EXPECT_EQ(pop.IsConnected(), c.connected);
        pop.Quit();
    }
}

// The four pieces answer LIST, DELE 1, DELE 2 and QUIT in turn, so the order of the calls below
// has to match them.
TEST(Pop3Mailbox, DeletesAreMarkedAndQuitSaysWhetherTheyHappened)
{
    CMemoryStream server = LoggedIn({"+OK 2 messages\r\n1 200\r\n2 300\r\n.\r\n", "+OK marked\r\n",
                                     "-ERR message 2 already deleted\r\n",
                                     "-ERR some deleted messages not removed\r\n"});
    CPop3Connection pop;
    pop.SetConnector(server.Connector());
    ASSERT_TRUE(pop.Login(Settings()));
    std::vector<Pop3Entry> sizes;
    ASSERT_TRUE(pop.ListSizes(sizes));
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1].value, "300");
    EXPECT_TRUE(pop.Delete(1));
    // A refused DELE returns false but leaves the session open, and the mark on message 1 stands.
    EXPECT_FALSE(pop.Delete(2));
    EXPECT_EQ(pop.LastResponse(), "-ERR message 2 already deleted");
    EXPECT_TRUE(pop.IsConnected());
    // Here the QUIT was sent and answered with -ERR. False therefore tells the caller that the
    // deletions cannot be counted on, though the connection itself worked.
    EXPECT_FALSE(pop.Quit());
    EXPECT_EQ(server.Lines(), WithLogin({"LIST", "DELE 1", "DELE 2", "QUIT"}));
}

TEST(Pop3Mailbox, EveryFailingOperationEndsTheSessionWithoutQuit)
{
    // Each operation of UIDL's in turn (its send, the waits and receives of its status line
    // and lines) fails: none leaves a session open that a QUIT could commit.
    CMemoryStream counted = LoggedIn({});
    // A run without failures counts the stream operations a login takes, so the loop can aim just
    // past it.
    CPop3Connection counting;
    counting.SetConnector(counted.Connector());
    ASSERT_TRUE(counting.Login(Settings()));
    const int login = counted.Operations();
    int failures = 0;
    // Covers the eight operations after the login. If a login took 6, n would run from 7 to 14.
    for (int n = login + 1; n <= login + 8; ++n)
    {
        CMemoryStream server = LoggedIn({"+OK\r\n", "1 abc\r\n", ".\r\n"});
        // Set before the login, but the number lies beyond it, so the login still has to succeed.
        server.FailOperation(n);
        CPop3Connection pop;
        pop.SetConnector(server.Connector());
        ASSERT_TRUE(pop.Login(Settings())) << n;
        std::vector<Pop3Entry> ids;
        if (pop.ListUniqueIds(ids))
            continue; // the failing operation came after the answer
        ++failures;
        // An entry read before the failure, such as "1 abc", must not remain in the list.
        EXPECT_TRUE(ids.empty()) << n;
        EXPECT_FALSE(pop.IsConnected()) << n;
        // Called only to show that it sends nothing on a closed session; the next check looks at
        // the last line sent.
        pop.Quit();
        EXPECT_NE(server.Lines().back(), "QUIT") << n;
    }
    // Without this the test would pass even if no operation failed and every round took the
    // continue above.
    EXPECT_GE(failures, 4);
}
