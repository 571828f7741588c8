#include <gtest/gtest.h>

#include <string>

#include "TransportFixtures.h"
#include "support/SmtpSink.h"
#include "support/TestPaths.h"
#include "transport/CSendSmtpConnection.h"

using testsupport::CSmtpSink;

TEST(SmtpPeer, AuthLoginWithTheListPassword)
{
    CSmtpSink sink({"--user", "owner", "--password", "s3cret!"});
    ASSERT_TRUE(sink.IsRunning());

    CSendSmtpConnection right;
    EXPECT_EQ(right.Open(SmtpSettingsFromList(LoopbackList(sink.Port(), 2))), "");
    EXPECT_TRUE(right.IsConnected());
    EXPECT_TRUE(right.QuitAndWait());

    ListInfo wrongList = LoopbackList(sink.Port(), 2);
    wrongList.m_strSmtpPass = "guess";
    CSendSmtpConnection wrong;
    const std::string response = wrong.Open(SmtpSettingsFromList(wrongList));
    EXPECT_NE(response, "");
    EXPECT_FALSE(wrong.IsConnected());
    EXPECT_TRUE(sink.Stop());
}
