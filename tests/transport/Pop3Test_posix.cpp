/*
 * Checks the POP login that runs ahead of SMTP against a scripted server on loopback. Each script
 * is complete before Start(), the client call then runs to its end, and Finish() comes before
 * Received() is read. PopLogin() yields a bare yes or no, while PopBeforeSmtp() also fills in a
 * cause. The login's result is settled before QUIT goes out, so what happens to QUIT does not
 * change it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "TransportFixtures.h"
#include "support/ScriptedServer.h"
#include "transport/PopBeforeSmtp.h"

using namespace std::chrono_literals;
using testsupport::CScriptedServer;

TEST(PopBeforeSmtp, LogsInAndOutAcceptingAnyCaseOfOk)
{
    CScriptedServer pop;
    pop.Reply("+ok POP3 ready\r\n").Expect("USER owner").Reply("+Ok\r\n");
    pop.Expect("PASS s3cret!").Reply("+OK logged in\r\n").Expect("QUIT").Reply("+OK bye\r\n");
    pop.Start();
    EXPECT_TRUE(PopLogin(LoopbackList(pop.Port(), 1)));
    EXPECT_TRUE(pop.Finish()) << pop.Failure();
}

TEST(PopBeforeSmtp, RefusedPasswordStillSendsQuit)
{
    CScriptedServer pop;
    pop.Reply("+OK ready\r\n").Expect("USER owner").Reply("+OK\r\n");
    pop.Expect("PASS s3cret!").Reply("-ERR invalid password\r\n").Expect("QUIT").Reply("+OK\r\n");
    pop.Start();
    EXPECT_FALSE(PopLogin(LoopbackList(pop.Port(), 1)));
    EXPECT_TRUE(pop.Finish()) << pop.Failure();
    // USER, PASS and QUIT make three lines, so a refusal ends the dialogue without a second try.
    EXPECT_EQ(pop.Received().size(), 3u);
}

TEST(PopBeforeSmtp, HangupInsteadOfAnsweringQuitKeepsTheResult)
{
    CScriptedServer pop;
    pop.Reply("+OK ready\r\n").Expect("USER owner").Reply("+OK\r\n");
    // The +OK to PASS has already decided the login; losing the answer to QUIT must not turn it
    // into a failure.
    pop.Expect("PASS s3cret!").Reply("+OK\r\n").Expect("QUIT").Hangup();
    pop.Start();
    EXPECT_TRUE(PopLogin(LoopbackList(pop.Port(), 1)));
    EXPECT_TRUE(pop.Finish()) << pop.Failure();
}

TEST(PopBeforeSmtp, SilentServerFailsAfterTheTimeOut)
{
    CScriptedServer pop;
    // Longer than both client waits together (1 s + 1 s), so the login has to end by its own
    // timeout. The 3500 ms bound below stays under this pause for the same reason.
    pop.Pause(4s);
    pop.Start();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PopLogin(LoopbackList(pop.Port(), 1, 1)));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The greeting wait, then the wait for the reply to QUIT.
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 3500ms);
    pop.Finish();
    // Without a greeting no USER or PASS may go out, but QUIT is still tried.
    EXPECT_EQ(pop.Received(), (std::vector<std::string>{"QUIT"}));
}

TEST(PopBeforeSmtp, OnlyAuthOneAsksForIt)
{
    // With these values the login counts as done without a server being needed, so even a dead
    // port gives true.
    for (const int auth : {0, 2, 3, 4})
        EXPECT_TRUE(PopLogin(LoopbackList(1, auth))) << auth; // port 1: nothing listens
    // The same dead port with auth 1 fails, which shows that the successes above did not depend on
    // the port.
    ListInfo unreachable = LoopbackList(1, 1);
    EXPECT_FALSE(PopLogin(unreachable));
}

TEST(PopBeforeSmtp, LineBreakInTheCredentialsSendsNothing)
{
    CScriptedServer pop;
    // Finish() has no client to serve here, so a short step limit keeps the test quick.
    pop.SetStepTimeout(300ms);
    pop.Start();
    ListInfo list = LoopbackList(pop.Port(), 1);
    // Sent as it stands, this name would become two commands, "USER owner" and "DELE 1".
    list.m_strSmtpUser = "owner\r\nDELE 1";
    EXPECT_FALSE(PopLogin(list));
    EXPECT_FALSE(pop.Finish()); // no client ever connected
    EXPECT_TRUE(pop.Received().empty());
}

TEST(PopBeforeSmtp, FailureHandsBackItsCause)
{
    struct Case
    {
        const char* greeting;
        std::vector<std::pair<const char*, const char*>> exchanges; // client line, reply
        const char* cause;
    };
    const Case cases[] = {
        // The refusal, not the answer to QUIT, and never the password it echoes.
        {"+OK ready\r\n",
         {{"USER owner", "+OK\r\n"},
          {"PASS s3cret!", "-ERR invalid password s3cret!\r\n"},
          {"QUIT", "+OK bye\r\n"}},
         "-ERR invalid password ***"},
        {"+OK ready\r\n",
         {{"USER owner", "+OK\r\n"},
          {"PASS s3cret!", "-ERR locked\r\n"},
          {"QUIT", "-ERR what\r\n"}},
         "-ERR locked"},
        {"-ERR busy\r\n", {{"QUIT", "+OK\r\n"}}, "-ERR busy"},
        {"+OK ready\r\n",
         {{"USER owner", "-ERR no such user\r\n"}, {"QUIT", "+OK\r\n"}},
         "-ERR no such user"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.cause);
        CScriptedServer pop;
        pop.Reply(c.greeting);
        for (const auto& [line, reply] : c.exchanges)
            pop.Expect(line).Reply(reply);
        pop.Start();
        std::string cause;
        EXPECT_FALSE(PopBeforeSmtp(PopSettingsFromList(LoopbackList(pop.Port(), 1)), cause));
        EXPECT_EQ(cause, c.cause);
        EXPECT_TRUE(pop.Finish()) << pop.Failure();
    }

    std::string cause;
    EXPECT_FALSE(
        PopBeforeSmtp(PopSettingsFromList(LoopbackList(1, 1)), cause)); // port 1: nothing listens
    EXPECT_EQ(cause, "No connection to server");

    CScriptedServer silent;
    // Outlasts the one-second wait for the greeting and the one for the QUIT reply; the cause must
    // still be the timeout.
    silent.Pause(2500ms);
    silent.Start();
    EXPECT_FALSE(PopBeforeSmtp(PopSettingsFromList(LoopbackList(silent.Port(), 1, 1)), cause));
    EXPECT_EQ(cause, "Connection timed out");
    silent.Finish();

    // cause still holds "Connection timed out" from the call above, so the empty string proves
    // that a skipped login clears it.
    EXPECT_TRUE(PopBeforeSmtp(PopSettingsFromList(LoopbackList(1, 2)), cause));
    EXPECT_EQ(cause, "");
}

TEST(PopBeforeSmtp, RepliesEndingInABareLineFeedAreTaken)
{
    CScriptedServer pop;
    pop.Reply("+OK ready\n").Expect("USER owner").Reply("+OK\n");
    pop.Expect("PASS s3cret!").Reply("+OK in\n").Expect("QUIT").Reply("+OK bye\n");
    pop.Start();
    // The timeout is 2 s, so a reader that waited for the missing carriage return would break the
    // 1 s bound.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(PopLogin(LoopbackList(pop.Port(), 1, 2)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(pop.Finish()) << pop.Failure();
}

TEST(PopBeforeSmtp, CancelCheckEndsATrickledGreeting)
{
    CScriptedServer pop;
    // The line end comes only after 204 other bytes, so the check has to be polled while the reply
    // is incomplete. It turns true after 300 ms, far ahead of the 10 s timeout.
    pop.Trickle("+OK " + std::string(200, 'x') + "\r\n", 50ms);
    pop.Start();
    std::string cause;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PopBeforeSmtp(PopSettingsFromList(LoopbackList(pop.Port(), 1, 10)), cause,
                               [start]
                               { return std::chrono::steady_clock::now() - start > 300ms; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(cause, "Abort requested");
    pop.Finish();
    EXPECT_TRUE(pop.Received().empty()); // not even QUIT into the cut-off reply
}
