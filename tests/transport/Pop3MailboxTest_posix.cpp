// Reading a mailbox from a scripted POP3 server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/ScriptedServer.h"
#include "transport/CPop3Connection.h"

using namespace std::chrono_literals;
using testsupport::CScriptedServer;

namespace
{

// The port comes from the running script server, so the server has to be started first. The
// time-out of 5 seconds leaves ample room for the scripted pauses of 30 ms.
PopSettings Loopback(int port)
{
    PopSettings settings;
    settings.server = "127.0.0.1";
    settings.port = port;
    settings.user = "list";
    settings.password = "s3cret!";
    settings.timeoutMs = 5000;
    return settings;
}

// Has to come first in a script, as the greeting is sent before any command. The expected lines
// must match the user and password in Loopback.
void ScriptLogin(CScriptedServer& pop)
{
    pop.Reply("+OK ready\r\n").Expect("USER list").Reply("+OK\r\n");
    pop.Expect("PASS s3cret!").Reply("+OK in\r\n");
}

} // namespace

TEST(Pop3MailboxSession, ListsReadsAndDeletes)
{
    CScriptedServer pop;
    ScriptLogin(pop);
    // The pause splits the listing between two lines, so the client must wait for more instead of
    // taking the first part as the whole.
    pop.Expect("UIDL").Reply("+OK\r\n1 aaa\r\n").Pause(30ms).Reply("2 bbb\r\n.\r\n");
    pop.Expect("LIST").Reply("+OK 2 messages\r\n1 30\r\n2 40\r\n.\r\n");
    // The answer comes in pieces, the end line on its own after a pause.
    pop.Expect("RETR 1").Reply("+OK 30 octets\r\nSubject: x\r").Reply("\n\r\n..dot\r\n");
    pop.Pause(30ms).Reply(".\r\n");
    pop.Expect("DELE 1").Reply("+OK marked\r\n");
    // A refusal is a single status line with no "." line after it; the client must not wait for
    // one.
    pop.Expect("RETR 2").Reply("-ERR message 2 is locked\r\n");
    pop.Expect("QUIT").Reply("+OK 1 message deleted\r\n");
    pop.Start();

    CPop3Connection client;
    ASSERT_TRUE(client.Login(Loopback(pop.Port()))) << client.LastResponse();
    std::vector<Pop3Entry> ids;
    ASSERT_TRUE(client.ListUniqueIds(ids)) << client.LastResponse();
    // Stops the test here, because ids[1] is read next.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[1].value, "bbb");
    std::vector<Pop3Entry> sizes;
    ASSERT_TRUE(client.ListSizes(sizes));
    EXPECT_EQ(sizes[0].value, "30");
    std::string message;
    EXPECT_EQ(client.Retrieve(1, 1000, message), Pop3Retrieval::Read);
    // "..dot" loses the dot put in front, and the end line is not part of the message.
    EXPECT_EQ(message, "Subject: x\r\n\r\n.dot\r\n");
    EXPECT_TRUE(client.Delete(1));
    EXPECT_EQ(client.Retrieve(2, 1000, message), Pop3Retrieval::Refused);
    EXPECT_EQ(client.LastResponse(), "-ERR message 2 is locked");
    EXPECT_TRUE(client.Quit());
    EXPECT_TRUE(pop.Finish()) << pop.Failure();
}

TEST(Pop3MailboxSession, AServerThatHangsUpInsideAMessageGetsNoQuit)
{
    CScriptedServer pop;
    ScriptLogin(pop);
    pop.Expect("DELE 1").Reply("+OK\r\n");
    pop.Expect("RETR 2").Reply("+OK\r\nSubject: y\r\n").Hangup();
    pop.Start();

    CPop3Connection client;
    ASSERT_TRUE(client.Login(Loopback(pop.Port())));
    EXPECT_TRUE(client.Delete(1));
    std::string message;
    EXPECT_EQ(client.Retrieve(2, 1000, message), Pop3Retrieval::Failed);
    // The header line that did arrive must not be handed out as a message.
    EXPECT_TRUE(message.empty());
    EXPECT_FALSE(client.IsConnected());
    // With the connection closed, Quit reports failure and sends nothing, as the list of received
    // lines shows below.
    EXPECT_FALSE(client.Quit());
    EXPECT_TRUE(pop.Finish()) << pop.Failure();
    // Without QUIT the server never enters its UPDATE state: message 1 stays.
    EXPECT_EQ(pop.Received(),
              (std::vector<std::string>{"USER list", "PASS s3cret!", "DELE 1", "RETR 2"}));
}

TEST(Pop3MailboxSession, ASilentServerTimesOutInsideAMessage)
{
    CScriptedServer pop;
    ScriptLogin(pop);
    // The pause outlasts the time-out of 1000 ms set below, so the client gives up first.
    pop.Expect("RETR 1").Reply("+OK\r\nSubject: y\r\n").Pause(3s);
    pop.Start();

    CPop3Connection client;
    PopSettings settings = Loopback(pop.Port());
    settings.timeoutMs = 1000;
    ASSERT_TRUE(client.Login(settings));
    std::string message;
    EXPECT_EQ(client.Retrieve(1, 1000, message), Pop3Retrieval::Failed);
    EXPECT_EQ(client.LastResponse(), "Connection timed out");
    EXPECT_FALSE(client.IsConnected());
    pop.Finish();
    // RETR is the last line the server saw: a time-out is not followed by a QUIT.
    EXPECT_EQ(pop.Received().back(), "RETR 1");
}
