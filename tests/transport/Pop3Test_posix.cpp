#include <gtest/gtest.h>

#include <chrono>
#include <string>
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
    EXPECT_EQ(pop.Received().size(), 3u);
}

TEST(PopBeforeSmtp, HangupInsteadOfAnsweringQuitKeepsTheResult)
{
    CScriptedServer pop;
    pop.Reply("+OK ready\r\n").Expect("USER owner").Reply("+OK\r\n");
    pop.Expect("PASS s3cret!").Reply("+OK\r\n").Expect("QUIT").Hangup();
    pop.Start();
    EXPECT_TRUE(PopLogin(LoopbackList(pop.Port(), 1)));
    EXPECT_TRUE(pop.Finish()) << pop.Failure();
}

TEST(PopBeforeSmtp, SilentServerFailsAfterTheTimeOut)
{
    CScriptedServer pop;
    pop.Pause(4s);
    pop.Start();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PopLogin(LoopbackList(pop.Port(), 1, 1)));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The greeting wait, then the wait for the reply to QUIT.
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 3500ms);
    pop.Finish();
    EXPECT_EQ(pop.Received(), (std::vector<std::string>{"QUIT"}));
}

TEST(PopBeforeSmtp, OnlyAuthOneAsksForIt)
{
    for (const int auth : {0, 2, 3, 4})
        EXPECT_TRUE(PopLogin(LoopbackList(1, auth))) << auth; // port 1: nothing listens
    ListInfo unreachable = LoopbackList(1, 1);
    EXPECT_FALSE(PopLogin(unreachable));
}

TEST(PopBeforeSmtp, LineBreakInTheCredentialsSendsNothing)
{
    CScriptedServer pop;
    pop.SetStepTimeout(300ms);
    pop.Start();
    ListInfo list = LoopbackList(pop.Port(), 1);
    list.m_strSmtpUser = "owner\r\nDELE 1";
    EXPECT_FALSE(PopLogin(list));
    EXPECT_FALSE(pop.Finish()); // no client ever connected
    EXPECT_TRUE(pop.Received().empty());
}
